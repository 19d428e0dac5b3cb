#include "journal/BackwardLines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/Exceptions.h"

namespace {

// Large enough that a journal's newest page of records is one read, small enough that opening
// a journal never reads much more than it shows.
constexpr off_t kBlockSize = 256 * 1024;

}  // namespace

TBackwardLines::TBackwardLines(int fd, std::string fileName)
    : fd_(fd), fileName_(std::move(fileName)) {
    if (::fstat(fd_.Get(), &info_) != 0) {
        throw Exception("Cannot read the journal \"" + fileName_ + "\". " + std::strerror(errno));
    }
    if (!S_ISREG(info_.st_mode)) {
        throw Exception("Cannot read the journal \"" + fileName_ + "\". It is no regular file.");
    }
    blockStart_ = info_.st_size;
}

bool TBackwardLines::Previous(std::string& line) {
    for (;;) {
        if (unread_ == 0) {
            if (blockStart_ == 0) {
                if (tailPieces_.empty()) return false;
                break;  // the file's first line
            }
            ReadBlockBefore();
            continue;
        }
        const void* found = ::memrchr(block_.data(), '\n', unread_);
        if (found == nullptr) {
            tailPieces_.emplace_back(block_, 0, unread_);
            unread_ = 0;
            continue;
        }
        const size_t newline = static_cast<const char*>(found) - block_.data();
        tailPieces_.emplace_back(block_, newline + 1, unread_ - newline - 1);
        unread_ = newline;  // the "\n" ends the line before
        break;
    }
    // A line that lay in one block is one piece; only a line longer than a block is joined.
    if (tailPieces_.size() == 1) {
        line = std::move(tailPieces_.front());
    } else {
        size_t length = 0;
        for (const std::string& piece : tailPieces_) length += piece.size();
        line.clear();
        line.reserve(length);
        for (auto piece = tailPieces_.rbegin(); piece != tailPieces_.rend(); ++piece) {
            line += *piece;
        }
    }
    tailPieces_.clear();
    return true;
}

void TBackwardLines::ReadBlockBefore() {
    const off_t length = std::min(kBlockSize, blockStart_);
    blockStart_ -= length;
    block_.resize(static_cast<size_t>(length));
    size_t done = 0;
    while (done < block_.size()) {
        const ssize_t n =
            ::pread(fd_.Get(), block_.data() + done, block_.size() - done, blockStart_ + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            throw Exception("Cannot read the journal \"" + fileName_ + "\". " +
                            std::strerror(errno));
        }
        if (n == 0) {
            // Cut short since it was opened: what is gone reads as nothing.
            std::memset(block_.data() + done, '\n', block_.size() - done);
            break;
        }
        done += static_cast<size_t>(n);
    }
    unread_ = block_.size();
}
