// The choice of a send's proxy: the one given, else the environment's, else, in a desktop
// session only, the desktop's settings; and the reading of the bypass list and of libproxy's
// answer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ScriptedDesktopProxies.h"
#include "transport/SystemProxy.h"

using testsupport::TScriptedDesktopProxies;

namespace {

const std::map<std::string, std::string> kGnome = {{"XDG_CURRENT_DESKTOP", "GNOME"}};
const TDesktopProxyAnswer kDesktopProxy = {
    .Proxies = {"http://desk:3128"}, .FromPac = false, .Failure = ""};

struct TChoiceCase {
    const char* name;
    std::string address = "http://service.example:8080/soap";
    TConnectionOptions options = {};
    std::map<std::string, std::string> environment = kGnome;
    TDesktopProxyAnswer desktop = kDesktopProxy;
    // Expected:
    std::string proxy = {};
    TProxySource source = TProxySource::None;
    std::string askedFor = {};  // the address the desktop was asked for; empty: not asked
    std::string because = {};   // DirectBecause
};

const TChoiceCase kChoiceCases[] = {
    {.name = "the command line's, in a desktop session",
     .options = {.Proxy = "http://given:3128", .ProxySource = TProxySource::CommandLine},
     .environment = {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"http_proxy", "http://env:1"}},
     .proxy = "http://given:3128",
     .source = TProxySource::CommandLine},
    {.name = "the settings file's",
     .options = {.Proxy = "socks5://given:1080"},
     .proxy = "socks5://given:1080",
     .source = TProxySource::SettingsFile},
    {.name = "direct from the command line, whatever the environment",
     .options = {.Proxy = "direct", .ProxySource = TProxySource::CommandLine},
     .environment = {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"http_proxy", "http://env:1"}},
     .source = TProxySource::CommandLine},
    {.name = "the environment's before the desktop's",
     .environment = {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"http_proxy", "http://env:1"}},
     .proxy = "http://env:1",
     .source = TProxySource::Environment},
    {.name = "HTTP_PROXY",
     .environment = {{"HTTP_PROXY", "http://env:2"}},
     .proxy = "http://env:2",
     .source = TProxySource::Environment},
    {.name = "HTTP_PROXY in a CGI program: not read",
     .environment = {{"HTTP_PROXY", "http://env:2"}, {"REQUEST_METHOD", "GET"}}},
    {.name = "http_proxy does not serve https",
     .address = "https://service.example/",
     .environment = {{"http_proxy", "http://env:1"}}},
    {.name = "HTTPS_PROXY serves https",
     .address = "https://service.example/",
     .environment = {{"http_proxy", "http://env:1"}, {"HTTPS_PROXY", "http://env:3"}},
     .proxy = "http://env:3",
     .source = TProxySource::Environment},
    {.name = "all_proxy when the scheme has none",
     .environment = {{"https_proxy", "http://env:3"}, {"all_proxy", "socks5://env:4"}},
     .proxy = "socks5://env:4",
     .source = TProxySource::Environment},
    {.name = "an empty variable is none",
     .environment = {{"http_proxy", ""}, {"ALL_PROXY", "http://env:5"}},
     .proxy = "http://env:5",
     .source = TProxySource::Environment},
    {.name = "the desktop's, asked without the password",
     .address = "http://user:secret@service.example:8080/soap?q#part",
     .proxy = "http://desk:3128",
     .source = TProxySource::Desktop,
     .askedFor = "http://service.example:8080/soap?q"},
    {.name = "the desktop's PAC script",
     .desktop = {.Proxies = {"socks://pac:1080", "direct://"}, .FromPac = true, .Failure = ""},
     .proxy = "socks5://pac:1080",
     .source = TProxySource::DesktopPac,
     .askedFor = "http://service.example:8080/soap"},
    {.name = "the desktop says direct",
     .desktop = {.Proxies = {"direct://"}, .FromPac = false, .Failure = ""},
     .source = TProxySource::Desktop,
     .askedFor = "http://service.example:8080/soap"},
    {.name = "the desktop's settings cannot be read",
     .desktop = {.Proxies = {}, .FromPac = false, .Failure = "libproxy.so.1: not found"},
     .askedFor = "http://service.example:8080/soap",
     .because = "the desktop's proxy settings could not be read: libproxy.so.1: not found"},
    {.name = "the desktop names nothing usable",
     .desktop = {.Proxies = {"ftp://x:21", "wpad://"}, .FromPac = false, .Failure = ""},
     .askedFor = "http://service.example:8080/soap",
     .because = "the desktop's proxy settings name no proxy that can be used (ftp://x:21, "
                "wpad://)"},
    {.name = "GNOME by its session id",
     .environment = {{"GNOME_DESKTOP_SESSION_ID", "this-is-deprecated"}},
     .proxy = "http://desk:3128",
     .source = TProxySource::Desktop,
     .askedFor = "http://service.example:8080/soap"},
    {.name = "a session named by the display manager",
     .environment = {{"DESKTOP_SESSION", "gnome"}},
     .proxy = "http://desk:3128",
     .source = TProxySource::Desktop,
     .askedFor = "http://service.example:8080/soap"},
    {.name = "KDE",
     .environment = {{"KDE_FULL_SESSION", "true"}},
     .proxy = "http://desk:3128",
     .source = TProxySource::Desktop,
     .askedFor = "http://service.example:8080/soap"},
    {.name = "no desktop session: not asked", .environment = {}},
    {.name = "a session bus alone is no desktop session",
     .environment = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus"}}},
    {.name = "an empty XDG_CURRENT_DESKTOP is none", .environment = {{"XDG_CURRENT_DESKTOP", ""}}},
    {.name = "a bypassed host: the desktop not asked",
     .options = {.ProxyBypass = "other.example, .example"},
     .because = "the host is in the proxy's bypass list"},
    {.name = "the environment's no_proxy",
     .environment = {{"http_proxy", "http://env:1"}, {"no_proxy", "service.example"}},
     .because = "the host is in the proxy's bypass list"},
    {.name = "the bypass list over the environment's no_proxy",
     .options = {.ProxyBypass = "other.example"},
     .environment = {{"http_proxy", "http://env:1"}, {"no_proxy", "*"}},
     .proxy = "http://env:1",
     .source = TProxySource::Environment},
    {.name = "a given proxy bypassed",
     .options = {.Proxy = "http://given:3128",
                 .ProxySource = TProxySource::CommandLine,
                 .ProxyBypass = "*"},
     .because = "the host is in the proxy's bypass list"},
};

TEST(SystemProxy, ChoosesTheGivenThenTheEnvironmentsThenTheDesktopsProxy) {
    for (const TChoiceCase& c : kChoiceCases) {
        SCOPED_TRACE(c.name);
        TScriptedDesktopProxies desktop(c.desktop);
        const auto environment = c.environment;
        const TSystemProxySources sources{
            .Environment = [&environment](const char* name) -> std::optional<std::string> {
                const auto found = environment.find(name);
                if (found == environment.end()) return std::nullopt;
                return found->second;
            },
            .Desktop = &desktop};
        const auto address = SplitAddress(c.address);
        ASSERT_TRUE(address);
        const TProxyChoice choice = ChooseProxy(c.options, *address, sources);
        EXPECT_EQ(choice.Proxy, c.proxy);
        EXPECT_EQ(ProxySourceText(choice.Source), ProxySourceText(c.source));
        EXPECT_EQ(choice.DirectBecause, c.because);
        EXPECT_EQ(desktop.asked, c.askedFor.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{c.askedFor});
    }
}

TEST(SystemProxy, BypassListAsCurlReadsIt) {
    const struct {
        const char* host;
        const char* list;
        bool bypassed;
    } cases[] = {
        {"service.example", "*", true},
        {"service.example", "service.example", true},
        {"SERVICE.example", "service.EXAMPLE", true},
        {"a.service.example", "service.example", true},
        {"a.service.example", ".service.example", true},
        {"badservice.example", "service.example", false},
        {"service.example", "a.service.example", false},
        {"service.example.", "other, service.example", true},
        {"127.0.0.1", "localhost,127.0.0.1", true},
        {"127.0.0.10", "127.0.0.1", false},
        {"[::1]", "::1", true},
        {"[::1]", "[::1]", true},
        {"service.example", "", false},
        {"service.example", " , ,", false},
        {"service.example", "*.example", false},
        // Ranges, and an address matched as an address only, never by the tail of a name.
        {"127.0.0.1", "127.0.0.0/8", true},
        {"127.255.1.2", "10.0.0.0/8, 127.0.0.0/8", true},
        {"128.0.0.1", "127.0.0.0/8", false},
        {"192.168.1.77", "192.168.1.64/26", true},
        {"192.168.1.128", "192.168.1.64/26", false},
        {"10.1.2.3", "0.0.0.0/0", true},
        {"127.0.0.1", "0.1", false},
        {"127.0.0.1", "127.0.0.0/33", false},
        {"127.0.0.1", "127.0.0.0/x", false},
        {"127.0.0.1", "::/0", false},
        {"[::1]", "::/127", true},
        {"[fd00::5]", "[fd00::]/8", true},
        {"[fe80::5]", "fd00::/8", false},
        {"service.example", "127.0.0.0/8", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BypassesProxy(c.host, c.list), c.bypassed) << c.host << " in " << c.list;
    }
}

TEST(SystemProxy, FirstUsableEntryOfLibproxysAnswer) {
    const struct {
        std::vector<std::string> answer;
        std::optional<std::string> proxy;
    } cases[] = {
        {{"direct://"}, ""},
        {{"http://p:3128", "direct://"}, "http://p:3128"},
        {{"HTTP://p:3128"}, "http://p:3128"},
        {{"socks://p:1080"}, "socks5://p:1080"},
        {{"socks4://p:1080"}, "socks4://p:1080"},
        {{"pac+http://wpad/wpad.dat", "http://"}, std::nullopt},
        {{"ftp://p:21", "https://p:443"}, "https://p:443"},
        {{"garbage", "direct://"}, ""},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FirstUsableProxy(c.answer), c.proxy)
            << (c.answer.empty() ? "(empty)" : c.answer.front());
    }
}

}  // namespace
