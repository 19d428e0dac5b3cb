// The loopback responder as a process of its own, for measuring a sending process alone: prints
// its port on the first line of standard output, then answers every request until it is killed.
#include <cstdio>
#include <exception>

#include "BenchSupport.h"

int main() {
    try {
        uint16_t port = 0;
        const int listenFd = bench::ListenOnLoopback(port);
        std::printf("%u\n", static_cast<unsigned>(port));
        std::fflush(stdout);
        bench::TLoopbackResponder::ServeForever(listenFd);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-responder: %s\n", e.what());
        return 1;
    }
    return 0;
}
