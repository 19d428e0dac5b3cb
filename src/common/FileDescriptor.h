// The one owner of an open file descriptor: closed when it goes out of scope, on every way out.
#pragma once

#include <unistd.h>

class FileDescriptor {
  public:
    // Takes `fd`, which may be negative (nothing open, as a failed open() returns).
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd_; }
    // Closes what is held and takes `fd` instead.
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    // Closing reports the last write errors of some file systems, so a writer checks its result;
    // true when nothing was open.
    bool Close() {
        if (fd_ < 0) return true;
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

  private:
    int fd_;
};
