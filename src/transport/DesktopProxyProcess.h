// The desktop's proxy settings read by a program of their own, quorvane-proxy-lookup. libproxy
// runs a PAC script in the process that asks, and nothing stops a script that never returns; a
// program can be killed. So a send waits for the answer only as long as its time limits allow and
// a cancel wakes it at once, and the program is killed then: no thread is left behind to burn the
// processor or to meet the process's end inside libproxy. A program, not a fork: a forked copy of
// a process that runs threads (Qt's, libcurl's resolver) must not call into GLib or D-Bus, as
// libproxy does, before it has executed a program afresh.
//
// The program is started at the first question and kept for the later ones: libproxy and its
// plugins take a good part of a second to load, which a batch would otherwise pay for every text.
// One question at a time: a send that waits for another's look-up waits within its own deadline
// and can be cancelled meanwhile. A program killed or found dead is replaced at the next question.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "common/FileDescriptor.h"
#include "transport/Libproxy.h"
#include "transport/SystemProxy.h"

class TDesktopProxyProcess final : public IDesktopProxies {
  public:
    // Runs `program` once it is first asked; `sources` tells whether an answer comes from a PAC
    // script.
    TDesktopProxyProcess(std::string program, const TSystemProxySources& sources)
        : program_(std::move(program)), sources_(sources) {}
    // Kills the program rather than waiting for it: it may be inside a script that never returns.
    ~TDesktopProxyProcess() override;
    TDesktopProxyProcess(const TDesktopProxyProcess&) = delete;
    TDesktopProxyProcess& operator=(const TDesktopProxyProcess&) = delete;

    TDesktopProxyAnswer ProxiesFor(const std::string& url, const TDesktopProxyWait& wait) override;

  private:
    struct TTurn;
    // False when the wait ended (deadline) before the turn came; raises EAbort on a cancel.
    bool TakeTurn(const TDesktopProxyWait& wait);
    void GiveBackTurn();
    // Starts the program unless it runs; false, with `failure` set, when it cannot be started.
    bool EnsureRunning(std::string& failure);
    // Kills and reaps the program; the next question starts a fresh one.
    void Stop() noexcept;
    // Reaps the program after it closed its end; its wait status.
    int Reap() noexcept;

    const std::string program_;
    const TSystemProxySources& sources_;

    std::mutex lock_;
    std::condition_variable turnFree_;
    bool busy_ = false;  // a question is being asked; guarded by lock_

    // Touched only by the send that holds the turn.
    pid_t pid_ = -1;
    FileDescriptor socket_;  // the program's standard input and output
};

// The program's reply to one question: "ok", then each proxy, or "failed", then the reason;
// every field ended by a NUL byte and the reply by an empty field.
std::string ProxyLookupReply(const TLibproxyAnswer& answer);

// quorvane-proxy-lookup beside the running program (the build's folder, or an install that keeps
// them together); else the one that QUORVANE_PROXY_LOOKUP names (the test programs, which live
// in a folder of their own); else the one in the install's folder for such helpers.
std::string ProxyLookupProgram();
