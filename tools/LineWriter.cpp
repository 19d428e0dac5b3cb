#include "LineWriter.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>

namespace {

// A pipe takes a piece of this size in one go once it has room for it, so each write returns as
// soon as the reader has made that room, never waiting for the rest of a long line to be read.
constexpr size_t kPiece = PIPE_BUF;

}  // namespace

bool TLineWriter::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = write(fd_, bytes.data(), std::min(bytes.size(), kPiece));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(wrote));
        if (moved_) moved_();
    }
    return true;
}
