#include "settings/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <random>

namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    // Closing reports the last write errors of some file systems, so its result counts.
    bool Close() {
        if (fd_ < 0) return true;
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

  private:
    int fd_;
};

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, std::string_view content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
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
    const Descriptor folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
// written, which is why this is only the fallback.
bool WriteInPlace(const std::string& path, const struct stat& old, std::string_view content) {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0) return false;
    // Still the file that was looked at, not one swapped in under its name since.
    if (info.st_dev != old.st_dev || info.st_ino != old.st_ino || !S_ISREG(info.st_mode)) {
        return false;
    }
    // Written over from the start and cut after: the file is never empty on the way.
    return WriteAll(fd.Get(), content) &&
           ::ftruncate(fd.Get(), static_cast<off_t>(content.size())) == 0 &&
           ::fsync(fd.Get()) == 0 && fd.Close();
}

// A fresh temporary file with the old one's attributes, renamed over it. Nullopt when the
// attributes cannot be kept (the caller writes in place instead); false on any other failure.
std::optional<bool> ReplaceThroughTemporary(const std::string& path, const struct stat* old,
                                            std::string_view content) {
    std::string temporary;
    Descriptor fd(CreateTemporary(path, temporary));
    if (fd.Get() < 0) return false;
    if (old != nullptr && !TakeOverAttributes(fd.Get(), *old)) {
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

}  // namespace

std::optional<FileContent> ReadRegularFile(const std::string& path) {
    // O_NONBLOCK: a FIFO in the file's place must not stall the program.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT) return FileContent{{}, true};
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    FileContent content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        content.bytes.append(buffer, static_cast<size_t>(n));
    }
    return content;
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

bool ReplaceFile(const std::string& path, std::string_view content) {
    struct stat old {};
    if (::stat(path.c_str(), &old) != 0) {
        if (errno != ENOENT) return false;
        return ReplaceThroughTemporary(path, nullptr, content).value_or(false);
    }
    if (!S_ISREG(old.st_mode) || !MayWrite(path, old)) return false;
    // A rename would give the other names of a hard-linked file the old content.
    if (old.st_nlink > 1) return WriteInPlace(path, old, content);
    const std::optional<bool> replaced = ReplaceThroughTemporary(path, &old, content);
    return replaced ? *replaced : WriteInPlace(path, old, content);
}
