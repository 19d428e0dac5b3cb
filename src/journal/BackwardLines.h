// A file's lines from its last to its first, read in blocks from the end: the newest records of
// a journal come first, and reading stops wherever the reader has seen enough.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "common/FileDescriptor.h"

class TBackwardLines {
  public:
    // Takes the open file `fd`, named `fileName` in messages, and reads the bytes it holds now:
    // what is appended later is left for a fresh reader, so that every line read is one that
    // was whole. A line longer than `maxLineBytes` is never held, only passed over. Raises
    // Exception when it is no regular file or cannot be read.
    TBackwardLines(int fd, std::string fileName, size_t maxLineBytes);

    // The file's device, inode and size as it was taken.
    const struct stat& Info() const { return info_; }

    enum class TLine {
        Whole,    // in `line`
        TooLong,  // longer than the limit: `line` left empty
        None,     // the file's first line was returned before
    };
    // The line before the one returned last, without its "\n". The bytes after the file's last
    // "\n" count as a line of their own. Raises Exception when the file cannot be read.
    TLine Previous(std::string& line);

  private:
    void ReadBlockBefore();

    FileDescriptor fd_;
    std::string fileName_;
    struct stat info_ {};
    off_t blockStart_ = 0;  // where in the file block_ begins
    std::string block_;     // the bytes read last; [0, unread_) of it not yet returned
    size_t unread_ = 0;
    std::vector<std::string> tailPieces_;  // a line's later parts, met first, last part first
    const size_t maxLineBytes_;
    size_t tailBytes_ = 0;  // of the line being read, kept in tailPieces_ or passed over
};
