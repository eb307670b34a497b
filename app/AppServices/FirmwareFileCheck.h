#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AsyncQueue;
namespace holmar::viewModels {
class IAccessoriesSettingViewModel;
} // namespace holmar::viewModels

// The check of a picked firmware file, off the GUI thread: the settings view model reads and copies
// the file, which a FIFO, a device or a huge file could make take any time, so the window keeps
// answering. Checks run one at a time on a thread of this object; each answer comes back to the
// thread this object lives on. Owned by a page controller (as its child), which calls stop() first
// in its destructor.
class FirmwareFileCheck : public QObject {
    Q_OBJECT

public:
    struct Outcome {
        std::string serial;
        // The view model's local-file result (1: accepted); -1 when the check itself failed.
        int result = -1;
    };
    using Answer = std::function<void(const std::vector<Outcome>&)>;

    explicit FirmwareFileCheck(QObject* owner);
    ~FirmwareFileCheck() override;

    // Offers `path` to each serial in turn (selectLocalFile). `answer` is called once, on this
    // object's thread, with the outcomes in the order of `serials` — unless stop() came first.
    void start(std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel> viewModel,
               std::vector<std::string> serials, std::string path, Answer answer);
    // Checks started and not yet answered.
    int unanswered() const { return static_cast<int>(mAnswers.size()); }
    // Drops the checks still queued, waits for the one running and drops every answer: no answer
    // is called once this returns.
    void stop();

signals:
    // An answer has been given (after its call returned).
    void answered();
    // From the check thread: outcomes are waiting in mDone.
    void checkFinished();

private:
    void deliverAnswers();

    std::unique_ptr<AsyncQueue> mQueue; // made for the first check
    // The answers of the checks started, in start order; this object's thread only.
    std::deque<Answer> mAnswers;
    bool mStopped = false;
    // Outcomes handed from the check thread. Passed under a lock of ours rather than inside the
    // queued call (Qt's own locks are not seen by the race detector), so the hand-over is seen.
    std::mutex mDoneMutex;
    std::deque<std::vector<Outcome>> mDone; // guarded by mDoneMutex
};
