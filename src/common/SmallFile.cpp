#include "common/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/FileDescriptor.h"

namespace {

TSmallFile Unreadable(std::string reason) {
    return {.Problem = TSmallFile::TProblem::Unreadable, .Reason = std::move(reason)};
}

TSmallFile Unreadable(int error) {
    return Unreadable(std::strerror(error));
}

// Why a file of this kind is not read; empty for a regular file or a pipe.
std::string RefusedKind(mode_t mode) {
    if (S_ISREG(mode) || S_ISFIFO(mode)) return {};
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    return "Is not a regular file or pipe";
}

}  // namespace

TSmallFile ReadSmallFile(const std::string& path, std::size_t mostBytes) {
    // Looked at before it is opened: opening a device may do more than reading it.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return Unreadable(errno);
    if (std::string refused = RefusedKind(named.st_mode); !refused.empty()) {
        return Unreadable(std::move(refused));
    }
    // Opened without waiting: a FIFO that nobody writes to would otherwise hold open() without
    // end. Once open, reads wait again, so that a pipe with a writer is read to its end.
    FileDescriptor file;
    do {
        file.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    } while (file.Get() < 0 && errno == EINTR);
    if (file.Get() < 0) return Unreadable(errno);
    const int flags = ::fcntl(file.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return Unreadable(errno);
    }
    // The name may have been swapped for something else between the two looks.
    struct stat opened {};
    if (::fstat(file.Get(), &opened) != 0) return Unreadable(errno);
    if (std::string refused = RefusedKind(opened.st_mode); !refused.empty()) {
        return Unreadable(std::move(refused));
    }
    TSmallFile read;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(file.Get(), buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            return Unreadable(errno);
        }
        read.Bytes.append(buffer, static_cast<std::size_t>(count));
        // A pipe may never end either.
        if (read.Bytes.size() > mostBytes) return {.Problem = TSmallFile::TProblem::TooLarge};
    }
    return read;
}
