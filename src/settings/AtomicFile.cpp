#include "settings/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <random>
#include <thread>

#include "common/FileDescriptor.h"

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Written from the file's start, whatever the descriptor's offset.
bool WriteAll(int fd, std::string_view content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n =
            ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> ReadAll(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// A hidden name beside the file that no other writer picks: the process, a counter and a random
// part; O_EXCL makes sure that an existing file is never reused.
std::string TemporaryNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string base = BaseNameOf(path).substr(0, 160);  // room for the suffix in NAME_MAX
    const std::string folder = FolderOf(path);
    return (folder == "/" ? "" : folder) + "/." + base + ".tmp-" + std::to_string(::getpid()) +
           "-" + std::to_string(counter++) + "-" + std::to_string(random() % 1000000007);
}

int CreateTemporary(const std::string& path, std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = TemporaryNameFor(path);
        // 0666 lets the umask decide for a new file, as an ordinary create would.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The old file's owner, group and permissions go to the new file. Only root may give a file
// away, and a group may be given only by a member of it; false when the file cannot take them.
bool TakeOverAttributes(int fd, const struct stat& old) {
    struct stat fresh {};
    if (::fstat(fd, &fresh) != 0) return false;
    if (fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) return false;
    }
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// After the rename the folder entry must reach the disk too; without it a crash could bring the
// old file back, which is still a whole file, so a failure here does not undo the write.
void SyncFolder(const std::string& path) {
    const FileDescriptor folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) ::fsync(folder.Get());
}

// Whether the user may write the file. Its mode binds root too when it gives no one the right
// to write, as a read-only mark binds everyone.
bool MayWrite(const std::string& path, const struct stat& info) {
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// The file itself is rewritten: what the replace cannot keep (an owner or group the user may not
// give, other names of the same file) stays as it is. A crash in the middle can leave it half
// written, which is why this is only the fallback. Written over from the start and cut after, so
// that the file is never empty on the way; the lock held meanwhile makes the cut's length the one
// just written, never one from a writer that has been overtaken since.
bool WriteInPlace(int lockedFd, std::string_view content) {
    // Room for all of the new content first: a disk that fills up then fails the write before a
    // byte of the old content has changed, rather than halfway through, with the file half new.
    if (!content.empty() &&
        ::posix_fallocate(lockedFd, 0, static_cast<off_t>(content.size())) != 0) {
        return false;
    }
    return WriteAll(lockedFd, content) &&
           ::ftruncate(lockedFd, static_cast<off_t>(content.size())) == 0 && ::fsync(lockedFd) == 0;
}

// A fresh temporary file with the old one's attributes, renamed over it. Nullopt when the
// attributes cannot be kept (the caller writes in place instead); false on any other failure.
std::optional<bool> ReplaceThroughTemporary(const std::string& path, const struct stat& old,
                                            std::string_view content) {
    std::string temporary;
    FileDescriptor fd(CreateTemporary(path, temporary));
    if (fd.Get() < 0) return false;
    if (!TakeOverAttributes(fd.Get(), old)) {
        fd.Close();
        ::unlink(temporary.c_str());
        return std::nullopt;
    }
    const bool written = WriteAll(fd.Get(), content) && ::fsync(fd.Get()) == 0 && fd.Close() &&
                         ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolder(path);
    return true;
}

// How long a writer waits for another to let go of the file. Anyone who may read the file may
// lock it, so a lock held for good must not hang the window's close; a writer's turn takes
// milliseconds.
constexpr auto kLockPatience = std::chrono::seconds(10);

bool LockExclusive(int fd, std::chrono::steady_clock::time_point deadline) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(4));
    }
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class TLockOutcome { Locked, Retry, Failed };

// Removes the file that this writer made and could not write, unless its name has come to stand
// for another file since.
void RemoveMadeFile(const std::string& path, int fd) {
    struct stat made {};
    struct stat named {};
    if (::fstat(fd, &made) == 0 && ::stat(path.c_str(), &named) == 0 && SameFile(made, named)) {
        ::unlink(path.c_str());
    }
}

// Opens the file that `path` names for reading and writing and locks it. A missing file is
// created empty first (`created`), so that there is always the file itself to lock. Retry when
// the name came to stand for another file meanwhile: a writer that replaced the file released a
// lock on the old one, which no longer shuts out anybody.
TLockOutcome OpenLocked(const std::string& path, std::chrono::steady_clock::time_point deadline,
                        FileDescriptor& fd, bool& created) {
    created = false;
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        if (errno != ENOENT) return TLockOutcome::Failed;
        // 0666 lets the umask decide for a new file, as an ordinary create would.
        fd.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                        0666));
        if (fd.Get() < 0) return errno == EEXIST ? TLockOutcome::Retry : TLockOutcome::Failed;
        created = true;
    } else {
        if (!S_ISREG(named.st_mode) || !MayWrite(path, named)) return TLockOutcome::Failed;
        // O_NONBLOCK: a FIFO swapped in under the name since must not stall the program.
        fd.Reset(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (fd.Get() < 0) return errno == ENOENT ? TLockOutcome::Retry : TLockOutcome::Failed;
    }
    struct stat locked {};
    if (!LockExclusive(fd.Get(), deadline) || ::fstat(fd.Get(), &locked) != 0 ||
        !S_ISREG(locked.st_mode)) {
        return TLockOutcome::Failed;
    }
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0 || !SameFile(now, locked)) return TLockOutcome::Retry;
    return TLockOutcome::Locked;
}

// The locked file's new content goes in as it can: through a temporary file, else in place.
bool WriteLocked(const std::string& path, int lockedFd, std::string_view content) {
    struct stat old {};
    if (::fstat(lockedFd, &old) != 0) return false;
    // A rename would give the other names of a hard-linked file the old content.
    if (old.st_nlink > 1) return WriteInPlace(lockedFd, content);
    const std::optional<bool> replaced = ReplaceThroughTemporary(path, old, content);
    return replaced ? *replaced : WriteInPlace(lockedFd, content);
}

}  // namespace

std::optional<FileContent> ReadRegularFile(const std::string& path) {
    // O_NONBLOCK: a FIFO in the file's place must not stall the program.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT) return FileContent{{}, true};
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::optional<std::string> bytes = ReadAll(fd.Get());
    if (!bytes) return std::nullopt;
    return FileContent{std::move(*bytes), false};
}

std::optional<std::string> FollowLinks(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) return current;
            return std::nullopt;
        }
        if (!S_ISLNK(info.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
        target.resize(static_cast<size_t>(n));
        if (target.empty()) return std::nullopt;
        if (target[0] != '/' && current.find('/') != std::string::npos) {
            target = FolderOf(current) + "/" + target;
        }
        current = target;
    }
    return std::nullopt;
}

bool UpdateFile(const std::string& path, const TFileChange& change) {
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    for (;;) {
        FileDescriptor fd;
        bool created = false;
        const TLockOutcome outcome = OpenLocked(path, deadline, fd, created);
        if (outcome == TLockOutcome::Failed) {
            // A file made here and then not written is no settings file: it goes again.
            if (created) RemoveMadeFile(path, fd.Get());
            return false;
        }
        if (outcome == TLockOutcome::Retry) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            continue;
        }
        std::optional<std::string> current = ReadAll(fd.Get());
        std::optional<std::string> content;
        try {
            if (current) content = change(std::move(*current));
        } catch (...) {
            if (created) RemoveMadeFile(path, fd.Get());
            throw;
        }
        const bool written = content && WriteLocked(path, fd.Get(), *content);
        if (!written && created) RemoveMadeFile(path, fd.Get());
        // Closing releases the lock, after the new content is in place.
        return fd.Close() && written;
    }
}
