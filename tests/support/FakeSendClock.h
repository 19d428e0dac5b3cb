// A clock for a send's times that moves only when the test moves it, from any thread: the times a
// send reports then follow from what the test did, never from how busy the machine was.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "common/SendControl.h"

namespace testsupport {

class TFakeSendClock {
  public:
    void Advance(std::chrono::nanoseconds by) { now_ += by.count(); }

    // Reads this clock, which must outlive every control that was handed it.
    TSendClock Clock() {
        return [this] {
            return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_.load()));
        };
    }

  private:
    std::atomic<int64_t> now_{0};
};

}  // namespace testsupport
