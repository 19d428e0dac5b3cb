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

// The old file's permissions and, when allowed, its owner; only root may give a file away, and
// for anyone else the new file simply belongs to them as the old one did.
bool TakeOverAttributes(int fd, const std::string& path) {
    struct stat old {};
    if (::stat(path.c_str(), &old) != 0) return errno == ENOENT;
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) return false;
    }
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// After the rename the folder entry must reach the disk too; without it a crash could bring the
// old file back, which is still a whole file, so a failure here does not undo the write.
void SyncFolder(const std::string& path) {
    const Descriptor folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) ::fsync(folder.Get());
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
    std::string temporary;
    Descriptor fd(CreateTemporary(path, temporary));
    if (fd.Get() < 0) return false;
    const bool written = TakeOverAttributes(fd.Get(), path) && WriteAll(fd.Get(), content) &&
                         ::fsync(fd.Get()) == 0 && fd.Close() &&
                         ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolder(path);
    return true;
}
