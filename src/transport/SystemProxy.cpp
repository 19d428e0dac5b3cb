#include "transport/SystemProxy.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>
#include <utility>

#include "common/AsciiText.h"
#include "common/TrimText.h"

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

TProxyChoice Direct(TProxySource source, std::string because = {}) {
    return {.Proxy = "", .Source = source, .DirectBecause = std::move(because)};
}

// The desktop's answer for the address. Settings that cannot be read send direct, as with no
// desktop at all, and the reason goes with the choice to -v and the details, where a user
// looking at a send that did not arrive finds it.
TProxyChoice DesktopChoice(const TAddressParts& address, const TSystemProxySources& sources) {
    const TDesktopProxyAnswer answer = sources.Desktop->ProxiesFor(CurlUrlOf(address));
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

// libproxy 0.4, loaded on the first question and kept for the process's life: its plugins may
// run threads of their own, and unloading them while a send runs elsewhere is no saving. Its
// four functions are declared here rather than taken from its header, which would tie the build
// to a package that only the desktop's users need at run time.
class TLibproxy final : public IDesktopProxies {
  public:
    explicit TLibproxy(const TSystemProxySources& sources) : sources_(sources) {}

    TDesktopProxyAnswer ProxiesFor(const std::string& url) override {
        // One question at a time: the factory and its PAC runner are shared.
        std::lock_guard<std::mutex> guard(lock_);
        if (!tried_) Load();
        if (!failure_.empty()) return {.Proxies = {}, .FromPac = false, .Failure = failure_};
        char** proxies = getProxies_(factory_, url.c_str());
        if (proxies == nullptr) {
            return {.Proxies = {}, .FromPac = false, .Failure = "libproxy gave no answer"};
        }
        TDesktopProxyAnswer answer;
        for (char** entry = proxies; *entry != nullptr; ++entry)
            answer.Proxies.emplace_back(*entry);
        if (freeProxies_) {
            freeProxies_(proxies);
        } else {
            for (char** entry = proxies; *entry != nullptr; ++entry) std::free(*entry);
            std::free(proxies);
        }
        answer.FromPac = DesktopUsesPac(sources_);
        return answer;
    }

  private:
    using TFactoryNew = void*();
    using TGetProxies = char**(void*, const char*);
    using TFreeProxies = void(char**);

    void Load() {
        tried_ = true;
        void* library = dlopen("libproxy.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = dlerror();
            failure_ = why ? why : "libproxy.so.1 could not be loaded";
            return;
        }
        auto* factoryNew = reinterpret_cast<TFactoryNew*>(dlsym(library, "px_proxy_factory_new"));
        getProxies_ =
            reinterpret_cast<TGetProxies*>(dlsym(library, "px_proxy_factory_get_proxies"));
        // Only in later releases of 0.4; before it, the list is freed entry by entry.
        freeProxies_ =
            reinterpret_cast<TFreeProxies*>(dlsym(library, "px_proxy_factory_free_proxies"));
        if (factoryNew == nullptr || getProxies_ == nullptr) {
            failure_ = "libproxy.so.1 lacks px_proxy_factory_new or px_proxy_factory_get_proxies";
            return;
        }
        factory_ = factoryNew();
        if (factory_ == nullptr) failure_ = "libproxy could not start";
    }

    const TSystemProxySources& sources_;
    std::mutex lock_;
    bool tried_ = false;
    std::string failure_;
    void* factory_ = nullptr;
    TGetProxies* getProxies_ = nullptr;
    TFreeProxies* freeProxies_ = nullptr;
};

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
        made->Desktop = new TLibproxy(*made);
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

bool BypassesProxy(const std::string& host, const std::string& bypassList) {
    std::string_view name = WithoutBrackets(host);
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    std::string_view rest = bypassList;
    while (!rest.empty()) {
        const auto separator = rest.find_first_of(", ");
        std::string_view entry = rest.substr(0, separator);
        rest =
            separator == std::string_view::npos ? std::string_view{} : rest.substr(separator + 1);
        if (entry.empty()) continue;
        if (entry == "*") return true;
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
                         const TSystemProxySources& sources) {
    if (options.Proxy == TConnectionOptions::kDirect) return Direct(options.ProxySource);
    // libcurl is given the same list and goes direct for these hosts whatever it is told; the
    // desktop is not asked for them at all.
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
    return DesktopChoice(address, sources);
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
