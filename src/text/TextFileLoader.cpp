#include "text/TextFileLoader.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/Exceptions.h"
#include "common/FileDescriptor.h"
#include "common/LargePages.h"

namespace {

std::string SystemErrorText(int error) {
    const char* text = std::strerror(error);
    const std::string description = text ? text : "";
    if (description.find_first_not_of(" \t\r\n") == std::string::npos) {
        return "Unspecified error (" + std::to_string(error) + ") from system.";
    }
    return description;
}

[[noreturn]] void FailOpen(const std::string& path, const std::string& description) {
    throw EFOpenError("Cannot open file \"" + path + "\". " + description);
}

[[noreturn]] void FailRead(const std::string& path, int error) {
    throw Exception("Cannot read file \"" + path + "\". " + SystemErrorText(error));
}

// Only regular files are read: a FIFO or a device could block or never end, and opening some
// devices has effects of its own.
std::string NotRegularFileText(mode_t mode) {
    if (S_ISDIR(mode)) return SystemErrorText(EISDIR);
    if (S_ISFIFO(mode)) return "Is a FIFO, not a regular file";
    if (S_ISCHR(mode)) return "Is a character device, not a regular file";
    if (S_ISBLK(mode)) return "Is a block device, not a regular file";
    if (S_ISSOCK(mode)) return "Is a socket, not a regular file";
    return "Is not a regular file";
}

struct FileBytes {
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
};

// The first look at a file: enough to find a NUL near its start without taking memory for all
// of a huge file that fails there anyway.
constexpr size_t kFirstLook = 64 * 1024;

// Reads up to `wanted` bytes at `data`; fewer when the file ends sooner.
size_t ReadUpTo(int fd, unsigned char* data, size_t wanted, const std::string& path) {
    size_t done = 0;
    while (done < wanted) {
        const size_t chunk = std::min<size_t>(wanted - done, size_t{1} << 30);
        const ssize_t got = ::read(fd, data + done, chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            FailRead(path, errno);
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// Reads as many bytes as the file had when it was opened, or fewer when it ends sooner: a file
// that grows meanwhile is never read past the buffer.
FileBytes ReadFile(const std::string& fileName, const std::string& path) {
    struct stat before {};
    if (::stat(fileName.c_str(), &before) != 0) FailOpen(path, SystemErrorText(errno));
    if (!S_ISREG(before.st_mode)) FailOpen(path, NotRegularFileText(before.st_mode));

    FileDescriptor fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) FailOpen(path, SystemErrorText(errno));
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) FailRead(path, errno);
    // The name may have been swapped for something else between the two looks.
    if (!S_ISREG(info.st_mode)) FailOpen(path, NotRegularFileText(info.st_mode));

    const auto expected = static_cast<size_t>(info.st_size);
    unsigned char start[kFirstLook];
    const size_t started = ReadUpTo(fd.Get(), start, std::min(expected, kFirstLook), path);
    if (started == kFirstLook && expected > kFirstLook) {
        CheckFileStart(std::string_view(reinterpret_cast<const char*>(start), started), path);
    }

    FileBytes bytes;
    try {
        bytes.data = std::make_unique_for_overwrite<unsigned char[]>(std::max<size_t>(expected, 1));
    } catch (const std::bad_alloc&) {
        FailTooLarge(path, expected);
    }
    AdviseLargePages(bytes.data.get(), expected);
    std::memcpy(bytes.data.get(), start, started);
    bytes.size = started;
    if (started == std::min(expected, kFirstLook)) {
        bytes.size += ReadUpTo(fd.Get(), bytes.data.get() + started, expected - started, path);
    }
    return bytes;
}

[[noreturn]] void FailStreamTooLarge(const std::string& name, size_t size) {
    throw Exception("File \"" + name + "\" is too large to load (more than " +
                    std::to_string(size) + " bytes)");
}

}  // namespace

size_t LargestStreamBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    uint64_t most = pages > 0 && pageSize > 0
                        ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
                        : UINT64_MAX;
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            most = std::min<uint64_t>(most, limit.rlim_cur);
        }
    }
    return static_cast<size_t>(std::min<uint64_t>(most / 4, SIZE_MAX / 2));
}

std::u16string LoadStreamText(const std::string& name,
                              const std::function<size_t(char* data, size_t size)>& readSome,
                              size_t mostBytes) {
    // A vector, whose reserve takes what it is asked for: the buffer never grows past one byte
    // more than the limit, the byte that tells a stream too large.
    std::vector<char> bytes;
    size_t held = 0;
    bool looked = false;
    for (;;) {
        if (held == bytes.size()) {
            const size_t grown = std::min(std::max(held * 2, kFirstLook), mostBytes + 1);
            try {
                bytes.reserve(grown);
                bytes.resize(grown);
            } catch (const std::bad_alloc&) {
                FailStreamTooLarge(name, held);
            }
        }
        const size_t got = readSome(bytes.data() + held, bytes.size() - held);
        if (got == 0) break;
        held += got;
        if (held > mostBytes) FailStreamTooLarge(name, mostBytes);
        if (!looked && held >= kFirstLook) {
            CheckFileStart(std::string_view(bytes.data(), kFirstLook), name);
            looked = true;
        }
    }
    return DecodeFileText(std::string_view(bytes.data(), held), name);
}

std::string AbsoluteFileName(const std::string& fileName) {
    std::string joined = fileName;
    if (fileName.empty() || fileName[0] != '/') {
        std::string folder(4096, '\0');
        while (::getcwd(folder.data(), folder.size()) == nullptr) {
            if (errno != ERANGE) return fileName;  // no current folder to go by
            folder.resize(folder.size() * 2);
        }
        folder.resize(std::strlen(folder.c_str()));
        joined = folder + "/" + fileName;
    }
    // ".." stays: what it leads to depends on symbolic links, which are not followed here.
    std::string result;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        const std::string_view part(joined.data() + start, end - start);
        if (!part.empty() && part != ".") {
            result += '/';
            result += part;
        }
        start = end + 1;
    }
    return result.empty() ? "/" : result;
}

std::u16string LoadFileText(const std::string& fileName) {
    const std::string path = AbsoluteFileName(fileName);
    const FileBytes bytes = ReadFile(fileName, path);
    return DecodeFileText(
        std::string_view(reinterpret_cast<const char*>(bytes.data.get()), bytes.size), path);
}
