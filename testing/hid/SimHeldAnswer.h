#pragma once

// A simulated accessory's answer to a read held back, as a busy accessory keeps it: the answer to
// the next read of one usage (byte 2 of the setting report) goes out only when the next request
// for the same usage arrives, right before that request is acted on, so the answers stay in the
// order of their requests. Not locked: the simulated accessory uses it under its own lock.

#include "testing/hid/SimHidBackend.h"

#include <utility>
#include <vector>

namespace testing_support {

class SimHeldAnswer {
public:
    void holdNextReadOf(int usage) { mUsage = usage; }

    // Takes the answer to a read of usage when that read is the one to hold; false: send it now.
    bool hold(int usage, const HidBytes& answer)
    {
        if (usage != mUsage) {
            return false;
        }
        mUsage = -1;
        mAnswer = answer;
        return true;
    }

    // The answers a setting request brings: the held one it releases (when it is one for the held
    // usage) first, then those `answer` gives for the request itself, which may hold a new one.
    template <class Answer>
    std::vector<HidBytes> withReleased(const HidBytes& request, Answer answer)
    {
        std::vector<HidBytes> answers;
        if (!mAnswer.empty() && request.size() > 2 && request[2] == mAnswer[2]) {
            answers.push_back(std::exchange(mAnswer, {}));
        }
        for (auto& own : answer()) {
            answers.push_back(std::move(own));
        }
        return answers;
    }

private:
    int mUsage = -1;
    HidBytes mAnswer;
};

} // namespace testing_support
