// quorvane-proxy-lookup URL: the desktop's proxies for URL, one a line, best first; on failure the
// reason on standard output and exit status 1. The window and quorvane-send run it for a send
// whose proxy the desktop's settings decide, so that a PAC script that never returns can be
// stopped: the program is killed, which no thread running the script could be.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/ExitStatus.h"
#include "transport/Libproxy.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: quorvane-proxy-lookup URL\n", stderr);
        return kExitUsage;
    }
    const TLibproxyAnswer answer = AskLibproxy(argv[1]);
    std::string out;
    if (!answer.Failure.empty()) {
        out = answer.Failure + "\n";
    } else {
        for (const std::string& proxy : answer.Proxies) out += proxy + "\n";
    }
    const bool written = std::fputs(out.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    // Without the destructors of static objects: libproxy's plugins may still run threads that
    // would meet them half torn down.
    std::_Exit(!written ? 2 : answer.Failure.empty() ? 0 : 1);
}
