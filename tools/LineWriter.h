// Writes quorvane-send's lines to standard output or standard error in small pieces, telling
// after each piece that the output moved on, so that a cancel can tell a reader that takes the
// bytes slowly from one that takes none.
#pragma once

#include <cerrno>
#include <functional>
#include <string_view>

class TLineWriter {
  public:
    // `moved`, when set, is called after each piece written.
    explicit TLineWriter(int fd, std::function<void()> moved = {})
        : fd_(fd), moved_(std::move(moved)) {}

    // Writes all of `bytes`, waiting for the reader as long as it takes; false when the
    // descriptor fails (see ReaderGone and Error).
    bool Write(std::string_view bytes);
    // The last write failed because nobody reads the pipe or socket any more.
    bool ReaderGone() const { return error_ == EPIPE; }
    // The errno of the last failed write.
    int Error() const { return error_; }

  private:
    const int fd_;
    const std::function<void()> moved_;
    int error_ = 0;
};
