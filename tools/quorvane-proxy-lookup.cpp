// quorvane-proxy-lookup: the desktop's proxies for one address after another. The window and
// quorvane-send start it at the first send whose proxy the desktop's settings decide and keep it
// for the later ones, so that libproxy is loaded once per process, as it would be inside it; and
// a PAC script that never returns can still be stopped: the program is killed, which no thread
// running the script could be.
//
// Each question is an address ended by a NUL byte on standard input; each answer, on standard
// output, is the reply that ProxyLookupReply writes. NUL ends every field because it is the one
// byte that neither an address nor libproxy's texts can hold: a line break in either confuses
// nothing.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/ExitStatus.h"
#include "transport/DesktopProxyProcess.h"
#include "transport/Libproxy.h"

namespace {

// Ends the program as soon as whoever asks has gone (its end of the socket closed), even while a
// PAC script runs: the sender never has to wait for, nor find and kill, a program it left behind.
void EndWhenTheAskerHasGone() {
    pollfd input = {STDIN_FILENO, POLLRDHUP, 0};
    while (::poll(&input, 1, -1) < 0) {
    }
    std::_Exit(0);
}

}  // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::fputs("usage: quorvane-proxy-lookup < ADDRESS NUL ...\n", stderr);
        return kExitUsage;
    }
    std::thread(EndWhenTheAskerHasGone).detach();
    TLibproxy libproxy;
    std::string url;
    for (int c; (c = std::getchar()) != EOF;) {
        if (c != '\0') {
            url.push_back(static_cast<char>(c));
            continue;
        }
        const std::string reply = ProxyLookupReply(libproxy.ProxiesFor(url));
        url.clear();
        if (std::fwrite(reply.data(), 1, reply.size(), stdout) != reply.size() ||
            std::fflush(stdout) != 0) {
            std::_Exit(2);
        }
    }
    // Without the destructors of static objects: libproxy's plugins may still run threads that
    // would meet them half torn down.
    std::_Exit(0);
}
