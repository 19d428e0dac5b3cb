// Which proxy a send goes through, and where that came from: the one given (command line or
// settings file), else the environment as curl reads it, else, inside a desktop session, the
// desktop's own settings (GNOME, KDE, a PAC script) through libproxy. libproxy and its plugins
// take tens of milliseconds to load, and a PAC script may run for ever, so it is asked only when
// needed, never at start, and by a program of its own (DesktopProxyProcess): a script that sends
// with a proxy in the environment, or outside any desktop session, never pays for it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transport/AddressSplit.h"
#include "transport/ConnectionOptions.h"

class TSendControl;

// What the desktop's settings said for one address.
struct TDesktopProxyAnswer {
    // libproxy's list, best first: "direct://", "http://host:port", "socks5://host:port", ...
    std::vector<std::string> Proxies = {};
    // The list came from a PAC script (given or found by WPAD), not from a fixed proxy.
    bool FromPac = false;
    // Why the desktop's settings could not be had; empty when they could.
    std::string Failure = {};
    // No answer came before the deadline; the question was given up.
    bool TimedOut = false;
};

// How long a send waits for the desktop's answer, and who may stop the wait.
struct TDesktopProxyWait {
    // None: as long as it takes.
    std::optional<std::chrono::steady_clock::time_point> Deadline = {};
    // Its cancel ends the wait at once (not owned; may be nullptr).
    TSendControl* Control = nullptr;
    // Told just before the desktop is asked, which may take a while.
    std::function<void()> BeforeAsking = {};
};

// Asks the desktop's settings which proxies serve an address.
class IDesktopProxies {
  public:
    virtual ~IDesktopProxies() = default;
    // `url` carries no user name or password. Called on the thread that runs the send; raises
    // EAbort when the wait's control is cancelled.
    virtual TDesktopProxyAnswer ProxiesFor(const std::string& url,
                                           const TDesktopProxyWait& wait) = 0;
};

// What the choice reads: the environment and the desktop. Tests give their own.
struct TSystemProxySources {
    // The value of an environment variable; none when unset.
    std::function<std::optional<std::string>(const char* name)> Environment;
    IDesktopProxies* Desktop = nullptr;  // not owned; nullptr: no desktop's settings to ask
};

// The process's own environment, and the desktop's settings read by quorvane-proxy-lookup.
const TSystemProxySources& ProcessProxySources();

struct TProxyChoice {
    // As libcurl takes it: the proxy's address, or empty to go direct whatever the environment
    // says.
    std::string Proxy = {};
    TProxySource Source = TProxySource::None;
    // Why the send goes direct when something named a proxy or was to be asked for one: the host
    // is bypassed, the desktop's settings could not be read; empty otherwise.
    std::string DirectBecause = {};
    // The desktop's settings gave no answer within the wait: no choice was made, and the send
    // must not go on.
    bool TimedOut = false;
};

// The proxy for a send to `address` with `options`; asks the desktop only when nothing else
// named a proxy and a desktop session is there, waiting for it no longer than `wait` says.
TProxyChoice ChooseProxy(const TConnectionOptions& options, const TAddressParts& address,
                         const TSystemProxySources& sources, const TDesktopProxyWait& wait = {});

// Whether the environment tells of a desktop session whose proxy settings libproxy can read.
bool InDesktopSession(const TSystemProxySources& sources);

// Whether the desktop's settings hand the choice to a PAC script (given, or found by WPAD).
bool DesktopUsesPac(const TSystemProxySources& sources);

// Whether `host` is among the hosts of a curl NO_PROXY list ("*", names, ".domain", addresses,
// ranges of addresses: "10.0.0.0/8", "fd00::/8"). The one decision: libcurl is told the proxy
// chosen with it, and never given a list of its own.
bool BypassesProxy(const std::string& host, const std::string& bypassList);

// The first entry of libproxy's list that libcurl can use: "direct://" as an empty text, a
// proxy as libcurl names it; none when no entry can be used.
std::optional<std::string> FirstUsableProxy(const std::vector<std::string>& proxies);

// "from the command line", "from the environment", ...; "none" when no proxy was chosen.
std::string ProxySourceText(TProxySource source);
