// A mutex that a thread may wait for until a deadline, and no longer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// What std::timed_mutex offers, made of a mutex and a condition variable: libstdc++ waits for a
// timed_mutex on the steady clock with pthread_mutex_clocklock, which ThreadSanitizer does not
// see, so that every unlock after such a wait is reported as an unlock of a mutex never locked.
// Its condition variable's wait it does see. Meets what std::unique_lock and std::lock_guard need.
class TDeadlineMutex {
  public:
    void lock() {
        std::unique_lock<std::mutex> guard(mutex_);
        free_.wait(guard, [this] { return !held_; });
        held_ = true;
    }

    bool try_lock() {
        const std::lock_guard<std::mutex> guard(mutex_);
        if (held_) return false;
        held_ = true;
        return true;
    }

    template <typename TClock, typename TDuration>
    bool try_lock_until(const std::chrono::time_point<TClock, TDuration>& deadline) {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!free_.wait_until(guard, deadline, [this] { return !held_; })) return false;
        held_ = true;
        return true;
    }

    void unlock() {
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            held_ = false;
        }
        free_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool held_ = false;
};
