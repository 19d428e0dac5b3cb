// The loopback responder as a process of its own, for timing a sending process alone: prints its
// port on the first line of standard output, then answers every request until it is killed.
//   quorvane_bench_responder [--capture PATH]   PATH receives the first request whole
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "BenchSupport.h"

int main(int argc, char** argv) {
    std::string capturePath;
    if (argc == 3 && std::strcmp(argv[1], "--capture") == 0) {
        capturePath = argv[2];
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: quorvane_bench_responder [--capture PATH]\n");
        return 64;
    }
    try {
        uint16_t port = 0;
        const int listenFd = bench::ListenOnLoopback(port);
        std::printf("%u\n", static_cast<unsigned>(port));
        std::fflush(stdout);
        bench::TLoopbackResponder::ServeForever(listenFd, capturePath);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane_bench_responder: %s\n", e.what());
        return 1;
    }
    return 0;
}
