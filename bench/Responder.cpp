// The loopback responder as a process of its own, for timing a sending process alone: prints its
// port on the first line of standard output, then answers every request until it is killed.
//   quorvane_bench_responder [--capture PATH]   PATH receives the first request whole
#include <cstdio>
#include <cstring>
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
    return bench::ServeOnLoopback("quorvane_bench_responder", [&capturePath](int listenFd) {
        bench::TLoopbackResponder::ServeForever(listenFd, capturePath);
    });
}
