// A file's flock held by the test, as another process holding the journal's lock would hold it.
// A writer that waits for the lock without end would hang the test; instead a watcher lets the
// lock go as soon as the kernel lists a writer blocked on it, and remembers that one was.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>

class THeldFileLock {
  public:
    // Opens `file` (made when missing) and takes its lock; fails the test when it cannot.
    explicit THeldFileLock(const std::string& file);
    ~THeldFileLock();
    THeldFileLock(const THeldFileLock&) = delete;
    THeldFileLock& operator=(const THeldFileLock&) = delete;

    void Release();
    // Some writer waited for the lock in flock itself, with no deadline of its own.
    bool WriterBlocked() const { return blocked_; }

  private:
    void Watch();

    int fd_ = -1;
    ino_t inode_ = 0;
    std::atomic<bool> released_{false};
    std::atomic<bool> blocked_{false};
    std::thread watcher_;
};
