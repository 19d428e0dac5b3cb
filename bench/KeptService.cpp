// A loopback trigger service that keeps its connections, as a process of its own, for timing
// quorvane-send's batch runs against curl: prints its port on the first line of standard output,
// then answers every request with the fixed success until it is killed.
//   quorvane_bench_kept_service [--delay-ms N] [--requests-per-connection N] [--reset-every N]
//                               [--hold-mark TEXT]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchSupport.h"

int main(int argc, char** argv) {
    bench::TKeptService service;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--delay-ms") {
            service.AnswerDelay = std::chrono::milliseconds(std::atol(value));
        } else if (name == "--requests-per-connection") {
            service.RequestsPerConnection = std::strtoul(value, nullptr, 10);
        } else if (name == "--reset-every") {
            service.ResetEvery = std::strtoul(value, nullptr, 10);
        } else if (name == "--hold-mark") {
            service.HoldMark = value;
        } else {
            std::fprintf(stderr, "quorvane_bench_kept_service: unknown option %s\n", argv[i]);
            return 64;
        }
    }
    return bench::ServeOnLoopback("quorvane_bench_kept_service", [&service](int listenFd) {
        bench::ServeKeptConnections(listenFd, service);
    });
}
