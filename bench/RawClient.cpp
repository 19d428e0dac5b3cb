// The baseline of quorvane-send: the least a client must do to make the same exchange. It reads
// the request bytes that quorvane-send sent (as the responder captured them) from a file, writes
// them to the responder on a plain socket and reads the answer until the responder closes.
//   quorvane_bench_raw_client PORT REQUEST_FILE
// Exit status 0 when the answer is a 200 status line, 1 otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "BenchSupport.h"

namespace {

// The whole file, read as a client that sends a file does it: one buffer of the file's size.
struct TFileBytes {
    std::unique_ptr<char[]> Data;
    size_t Size = 0;
};

bool ReadWholeFile(const char* path, TFileBytes& file) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (ok) {
        file.Size = static_cast<size_t>(info.st_size);
        file.Data.reset(new char[file.Size]);
        for (size_t done = 0; ok && done < file.Size;) {
            const ssize_t n = ::read(fd, file.Data.get() + done, file.Size - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quorvane_bench_raw_client PORT REQUEST_FILE\n");
        return 64;
    }
    TFileBytes request;
    if (!ReadWholeFile(argv[2], request)) {
        std::fprintf(stderr, "quorvane_bench_raw_client: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    try {
        const auto port = static_cast<uint16_t>(std::strtoul(argv[1], nullptr, 10));
        const std::string response =
            bench::RawSocketCall(port, std::string_view(request.Data.get(), request.Size));
        if (response.rfind("HTTP/1.1 200 ", 0) != 0) {
            std::fprintf(stderr, "quorvane_bench_raw_client: no success answer\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane_bench_raw_client: %s\n", e.what());
        return 1;
    }
    return 0;
}
