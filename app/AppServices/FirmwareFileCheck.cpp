/*
 * Runs firmware file checks on a queue thread and brings their results back to the thread the
 * object lives on. start() stores the answer and enqueues the work; the work puts its outcomes in
 * mDone and signals deliverAnswers(), which pairs the oldest outcomes with the oldest answer.
 * Answers carry no id, so the pairing rests on checks finishing in the order they were started.
 */
#include "FirmwareFileCheck.h"

#include "Utilities/AsyncQueue.h"
#include "Utilities/RootLogger.h"

#include "holmar/ViewModels/AccessoriesSettingViewModel/IAccessoriesSettingViewModel.h"

FirmwareFileCheck::FirmwareFileCheck(QObject* owner) : QObject(owner)
{
    setObjectName(QStringLiteral("firmwareFileCheck"));
    connect(this, &FirmwareFileCheck::checkFinished, this, &FirmwareFileCheck::deliverAnswers,
            Qt::QueuedConnection);
}

FirmwareFileCheck::~FirmwareFileCheck()
{
    stop();
}

void FirmwareFileCheck::start(std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel> viewModel,
                              std::vector<std::string> serials, std::string path, Answer answer)
{
    if (mStopped) {
        return;
    }
    if (!mQueue) {
        mQueue = std::make_unique<AsyncQueue>("FirmwareFileCheck");
    }
    mAnswers.push_back(std::move(answer));
    mQueue->enqueue(
        "check",
        [this, viewModel = std::move(viewModel), serials = std::move(serials), path = std::move(path)] {
            std::vector<Outcome> outcomes;
            for (const std::string& serial : serials) {
                // The -1 stays when selectLocalFile() throws, so a failing serial still gets its
                // entry and the serials after it are still tried.
                Outcome outcome{serial, -1};
                try {
                    outcome.result = viewModel->selectLocalFile(serial, path);
                } catch (const std::exception& e) {
                    DOVRA_LOG_ERROR(std::string("Local firmware file: ") + e.what());
                }
                outcomes.push_back(std::move(outcome));
            }
            // Signalled under the lock: the queued call Qt makes here is freed on this object's
            // thread after deliverAnswers() took the lock, an order the race detector sees.
            // stop() joins this thread before the object goes; a call still queued goes with it.
            std::lock_guard lock(mDoneMutex);
            mDone.push_back(std::move(outcomes));
            emit checkFinished();
        },
        TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
}

void FirmwareFileCheck::deliverAnswers()
{
    // Drains whatever is waiting, so one call may serve several signals; the calls queued for the
    // others then find mDone empty and return.
    for (;;) {
        std::vector<Outcome> outcomes;
        {
            std::lock_guard lock(mDoneMutex);
            if (mDone.empty()) {
                return;
            }
            outcomes = std::move(mDone.front());
            mDone.pop_front();
        }
        if (mStopped || mAnswers.empty()) {
            return;
        }
        // Taken out of the deque before it is called, so an answer may itself call start() or
        // stop() without disturbing the function being run.
        const Answer answer = std::move(mAnswers.front());
        mAnswers.pop_front();
        answer(outcomes);
        emit answered();
    }
}

void FirmwareFileCheck::stop()
{
    mStopped = true;
    mAnswers.clear();
    if (mQueue) {
        // Cleared first, so that stopping has only the running check to wait for.
        mQueue->clear();
        mQueue->stop();
    }
}
