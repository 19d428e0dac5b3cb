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

TBackwardLines::TBackwardLines(int fd, std::string fileName, size_t maxLineBytes)
    : fd_(fd), fileName_(std::move(fileName)), maxLineBytes_(maxLineBytes) {
    if (::fstat(fd_.Get(), &info_) != 0) {
        throw Exception("Cannot read the journal \"" + fileName_ + "\". " + std::strerror(errno));
    }
    if (!S_ISREG(info_.st_mode)) {
        throw Exception("Cannot read the journal \"" + fileName_ + "\". It is no regular file.");
    }
    blockStart_ = info_.st_size;
}

TBackwardLines::TLine TBackwardLines::Previous(std::string& line) {
    // Takes the part [from, to) of the block as the earliest part of the line met so far. Past
    // the limit the line's parts are dropped, and only counted: a damaged line of hundreds of
    // megabytes costs the time to pass it, never the memory to hold it.
    const auto takePart = [this](size_t from, size_t to) {
        tailBytes_ += to - from;
        if (tailBytes_ > maxLineBytes_) {
            tailPieces_.clear();
        } else {
            tailPieces_.emplace_back(block_, from, to - from);
        }
    };
    bool started = tailBytes_ > 0 || !tailPieces_.empty();
    for (;;) {
        if (unread_ == 0) {
            if (blockStart_ == 0) {
                if (!started) return TLine::None;
                break;  // the file's first line
            }
            ReadBlockBefore();
            continue;
        }
        started = true;
        const void* found = ::memrchr(block_.data(), '\n', unread_);
        if (found == nullptr) {
            takePart(0, unread_);
            unread_ = 0;
            continue;
        }
        const size_t newline = static_cast<const char*>(found) - block_.data();
        takePart(newline + 1, unread_);
        unread_ = newline;  // the "\n" ends the line before
        break;
    }
    const bool tooLong = tailBytes_ > maxLineBytes_;
    tailBytes_ = 0;
    line.clear();
    if (tooLong) {
        tailPieces_.clear();
        return TLine::TooLong;
    }
    // A line that lay in one block is one piece; only a line longer than a block is joined.
    if (tailPieces_.size() == 1) {
        line = std::move(tailPieces_.front());
    } else {
        size_t length = 0;
        for (const std::string& piece : tailPieces_) length += piece.size();
        line.reserve(length);
        for (auto piece = tailPieces_.rbegin(); piece != tailPieces_.rend(); ++piece) {
            line += *piece;
        }
    }
    tailPieces_.clear();
    return TLine::Whole;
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
