#include "transport/SystemProxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <utility>

#include "common/AsciiText.h"
#include "common/TrimText.h"
#include "transport/DesktopProxyProcess.h"

namespace {

std::optional<std::string> SetAndNotEmpty(const TSystemProxySources& sources, const char* name) {
    if (!sources.Environment) return std::nullopt;
    std::optional<std::string> value = sources.Environment(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The environment's proxy for the scheme, in curl's order of names. curl reads http_proxy in
// lower case only: HTTP_PROXY may be set by a web server for a CGI program from a request's
// "Proxy:" header. It is read here as well, as users expect, but never when the process runs
// as a CGI program (REQUEST_METHOD set), where it would hand the request to whoever sent it.
std::optional<std::string> EnvironmentProxy(const TSystemProxySources& sources,
                                            const std::string& scheme) {
    std::vector<const char*> names;
    if (scheme == "https") {
        names = {"https_proxy", "HTTPS_PROXY"};
    } else {
        names = {"http_proxy"};
        if (!SetAndNotEmpty(sources, "REQUEST_METHOD")) names.push_back("HTTP_PROXY");
    }
    names.push_back("all_proxy");
    names.push_back("ALL_PROXY");
    for (const char* name : names) {
        if (auto value = SetAndNotEmpty(sources, name)) return value;
    }
    return std::nullopt;
}

std::string BypassListOf(const TConnectionOptions& options, const TSystemProxySources& sources) {
    if (!options.ProxyBypass.empty()) return options.ProxyBypass;
    if (auto list = SetAndNotEmpty(sources, "no_proxy")) return *list;
    return SetAndNotEmpty(sources, "NO_PROXY").value_or("");
}

std::string_view WithoutBrackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

// An IPv4 or IPv6 address in network order; only the first 4 bytes of an IPv4 one count.
struct TIpAddress {
    int Family = AF_INET;
    std::array<unsigned char, 16> Bytes{};
};

std::optional<TIpAddress> IpAddressOf(std::string_view text) {
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    const std::string terminated(text);
    TIpAddress address;
    for (const int family : {AF_INET, AF_INET6}) {
        if (inet_pton(family, terminated.c_str(), address.Bytes.data()) == 1) {
            address.Family = family;
            return address;
        }
    }
    return std::nullopt;
}

// Whether `address` is the entry's address or in its range ("10.0.0.0/8", "[fd00::]/8"); an
// entry of the other family, or none at all, holds nothing.
bool InRange(const TIpAddress& address, std::string_view entry) {
    const auto slash = entry.find('/');
    const std::optional<TIpAddress> start = IpAddressOf(WithoutBrackets(entry.substr(0, slash)));
    if (!start || start->Family != address.Family) return false;
    const int size = address.Family == AF_INET ? 32 : 128;
    int bits = size;
    if (slash != std::string_view::npos) {
        const std::string_view length = entry.substr(slash + 1);
        const auto [end, failure] =
            std::from_chars(length.data(), length.data() + length.size(), bits);
        if (failure != std::errc() || end != length.data() + length.size() || bits < 0 ||
            bits > size) {
            return false;
        }
    }
    const int whole = bits / 8;
    if (!std::equal(address.Bytes.begin(), address.Bytes.begin() + whole, start->Bytes.begin())) {
        return false;
    }
    if (bits % 8 == 0) return true;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - bits % 8));
    return (address.Bytes[whole] & mask) == (start->Bytes[whole] & mask);
}

TProxyChoice Direct(TProxySource source, std::string because = {}) {
    return {.Proxy = "", .Source = source, .DirectBecause = std::move(because)};
}

// The desktop's answer for the address. Settings that cannot be read send direct, as with no
// desktop at all, and the reason goes with the choice to -v and the details, where a user
// looking at a send that did not arrive finds it.
TProxyChoice DesktopChoice(const TAddressParts& address, const TSystemProxySources& sources,
                           const TDesktopProxyWait& wait) {
    if (wait.BeforeAsking) wait.BeforeAsking();
    const TDesktopProxyAnswer answer = sources.Desktop->ProxiesFor(CurlUrlOf(address), wait);
    if (answer.TimedOut) {
        TProxyChoice none =
            Direct(TProxySource::None, "the desktop's proxy settings gave no answer");
        none.TimedOut = true;
        return none;
    }
    if (!answer.Failure.empty()) {
        return Direct(TProxySource::None,
                      "the desktop's proxy settings could not be read: " + answer.Failure);
    }
    const std::optional<std::string> proxy = FirstUsableProxy(answer.Proxies);
    if (!proxy) {
        std::string listed;
        for (const std::string& entry : answer.Proxies) {
            listed += (listed.empty() ? "" : ", ") + entry;
        }
        return Direct(
            TProxySource::None,
            "the desktop's proxy settings name no proxy that can be used (" + listed + ")");
    }
    const TProxySource source = answer.FromPac ? TProxySource::DesktopPac : TProxySource::Desktop;
    return {.Proxy = *proxy, .Source = source, .DirectBecause = {}};
}

// GNOME's proxy mode ("'none'", "'manual'", "'auto'" as gsettings prints it); empty when it
// cannot be had. Read by a process of its own, as libproxy reads GNOME's settings itself: GSettings
// in this process would start GLib's D-Bus and dconf threads in it for one word.
std::string GnomeProxyMode() {
    FILE* reading = popen("gsettings get org.gnome.system.proxy mode 2>/dev/null", "r");
    if (reading == nullptr) return {};
    std::string mode;
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, reading) != nullptr) mode += buffer;
    pclose(reading);
    return std::string(TrimBlanks(mode, " \t\r\n"));
}

// KDE's proxy type from kioslaverc: 2 is a PAC script's address, 3 finding one by WPAD.
bool KdeUsesPac(const TSystemProxySources& sources) {
    std::string folder = SetAndNotEmpty(sources, "XDG_CONFIG_HOME").value_or("");
    if (folder.empty()) folder = SetAndNotEmpty(sources, "HOME").value_or("") + "/.config";
    std::ifstream file(folder + "/kioslaverc");
    std::string line;
    bool inSection = false;
    while (std::getline(file, line)) {
        const std::string_view text = TrimBlanks(line);
        if (text.starts_with('[')) {
            inSection = text == "[Proxy Settings]";
        } else if (inSection && text.starts_with("ProxyType=")) {
            const std::string_view type = TrimBlanks(text.substr(10));
            return type == "2" || type == "3";
        }
    }
    return false;
}

std::optional<std::string> ProcessEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

// Never destroyed: a send may still ask from another thread while the process exits.
const TSystemProxySources& ProcessProxySources() {
    static TSystemProxySources& sources = *[] {
        auto* made =
            new TSystemProxySources{.Environment = &ProcessEnvironment, .Desktop = nullptr};
        made->Desktop = new TDesktopProxyProcess(ProxyLookupProgram(), *made);
        return made;
    }();
    return sources;
}

bool InDesktopSession(const TSystemProxySources& sources) {
    // The variables a graphical session sets and libproxy tells the desktops by. A session bus
    // alone is no sign of one: a login over ssh has one too, and libproxy would find no
    // desktop's settings there.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "KDE_FULL_SESSION"}) {
        if (SetAndNotEmpty(sources, name)) return true;
    }
    return false;
}

// As libproxy tells the desktops apart: GNOME by its session id or a session named for it (not
// by XDG_CURRENT_DESKTOP alone), KDE first. Elsewhere it reads no desktop's settings, so no PAC.
bool DesktopUsesPac(const TSystemProxySources& sources) {
    if (SetAndNotEmpty(sources, "KDE_FULL_SESSION")) return KdeUsesPac(sources);
    const bool gnome =
        SetAndNotEmpty(sources, "GNOME_DESKTOP_SESSION_ID") ||
        AsciiLowerCase(SetAndNotEmpty(sources, "DESKTOP_SESSION").value_or("")).find("gnome") !=
            std::string::npos;
    return gnome && GnomeProxyMode() == "'auto'";
}

bool BypassesProxy(const std::string& host, const std::string& bypassList) {
    std::string_view name = WithoutBrackets(host);
    const std::optional<TIpAddress> address = IpAddressOf(name);
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    std::string_view rest = bypassList;
    while (!rest.empty()) {
        const auto separator = rest.find_first_of(", ");
        std::string_view entry = rest.substr(0, separator);
        rest =
            separator == std::string_view::npos ? std::string_view{} : rest.substr(separator + 1);
        if (entry.empty()) continue;
        if (entry == "*") return true;
        // An address is matched by addresses and ranges only, as curl does: never by the tail of
        // a name.
        if (address) {
            if (InRange(*address, entry)) return true;
            continue;
        }
        entry = WithoutBrackets(entry);
        if (entry.front() == '.') entry.remove_prefix(1);
        if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
        if (entry.empty()) continue;
        if (SameTextAscii(name, entry)) return true;
        if (name.size() > entry.size() && name[name.size() - entry.size() - 1] == '.' &&
            SameTextAscii(name.substr(name.size() - entry.size()), entry)) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> FirstUsableProxy(const std::vector<std::string>& proxies) {
    for (const std::string& entry : proxies) {
        const auto schemeEnd = entry.find("://");
        if (schemeEnd == std::string::npos) continue;
        const std::string scheme = AsciiLowerCase(std::string_view(entry).substr(0, schemeEnd));
        const std::string rest = entry.substr(schemeEnd + 3);
        if (scheme == "direct") return std::string();
        if (rest.empty()) continue;
        // libproxy's "socks" leaves the version open; the desktops mean SOCKS 5 by it, which
        // libcurl would take for SOCKS 4.
        if (scheme == "socks") return "socks5://" + rest;
        for (const char* known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
            if (scheme == known) return scheme + "://" + rest;
        }
    }
    return std::nullopt;
}

TProxyChoice ChooseProxy(const TConnectionOptions& options, const TAddressParts& address,
                         const TSystemProxySources& sources, const TDesktopProxyWait& wait) {
    if (options.Proxy == TConnectionOptions::kDirect) return Direct(options.ProxySource);
    // The bypass list is applied here and nowhere else: libcurl is given an empty list of its
    // own, so the choice made here is the one the send takes, and the desktop is not asked about
    // these hosts at all.
    const bool bypassed = BypassesProxy(address.Host, BypassListOf(options, sources));
    const auto unlessBypassed = [&](std::string proxy, TProxySource source) {
        if (bypassed) return Direct(TProxySource::None, "the host is in the proxy's bypass list");
        return TProxyChoice{.Proxy = std::move(proxy), .Source = source, .DirectBecause = {}};
    };
    if (!options.Proxy.empty()) return unlessBypassed(options.Proxy, options.ProxySource);
    if (auto proxy = EnvironmentProxy(sources, address.Scheme)) {
        return unlessBypassed(*proxy, TProxySource::Environment);
    }
    if (sources.Desktop == nullptr || !InDesktopSession(sources)) return Direct(TProxySource::None);
    if (bypassed) return unlessBypassed({}, TProxySource::None);
    return DesktopChoice(address, sources, wait);
}

std::string ProxySourceText(TProxySource source) {
    switch (source) {
        case TProxySource::None:
            return "none";
        case TProxySource::CommandLine:
            return "from the command line";
        case TProxySource::SettingsFile:
            return "from the settings file";
        case TProxySource::Environment:
            return "from the environment";
        case TProxySource::Desktop:
            return "from the desktop's settings";
        case TProxySource::DesktopPac:
            return "from the desktop's settings (PAC)";
    }
    return "none";
}
