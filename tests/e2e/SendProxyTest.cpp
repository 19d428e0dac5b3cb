// quorvane-send through a forward proxy to quorvane-mock-service: --proxy, --noproxy and
// --proxy-user, the environment's http_proxy, a proxy that refuses or is down, and a proxy's
// password that never shows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EnvironmentVariable.h"
#include "ForwardProxy.h"
#include "MockServiceProcess.h"
#include "TempFolder.h"

using testsupport::ForwardProxy;
using testsupport::TEnvironmentVariable;

namespace {

struct TProxySendCase {
    const char* name;
    // "{proxy}" stands for the proxy's host and port, "{service}" for the service's port.
    std::vector<std::string> options{};
    ForwardProxy::TRules rules{};
    bool proxyDown = false;         // {proxy} names a port where nothing listens
    bool environmentProxy = false;  // http_proxy names the proxy
    std::size_t proxied = 1;        // requests the proxy saw
    bool fails = false;
    bool unknown = false;     // it failed once the request was out: exit 3, not 2
    std::string stderrHas{};  // on standard error, under -v
};

const TProxySendCase kCases[] = {
    {.name = "--proxy",
     .options = {"--proxy", "http://{proxy}"},
     .stderrHas = "* Proxy: http://{proxy} (from the command line)\n"},
    {.name = "--proxy-user answers the demand",
     .options = {"--proxy", "http://{proxy}", "--proxy-user", "gate:keeper"},
     .rules = {.basicUser = "gate:keeper"},
     .proxied = 2},
    {.name = "the user in the proxy's address",
     .options = {"--proxy", "http://gate:keeper@{proxy}"},
     .rules = {.basicUser = "gate:keeper"},
     .stderrHas = "* Proxy: http://gate:****@{proxy} (from the command line)\n"
                  "* Connecting to 127.0.0.1:{service} through the proxy "
                  "http://gate:****@{proxy}\n"},
    // The request was out before the 407 came: the proxy may have passed it on.
    {.name = "no --proxy-user: 407",
     .options = {"--proxy", "http://{proxy}"},
     .rules = {.basicUser = "gate:keeper"},
     .fails = true,
     .unknown = true,
     .stderrHas = "Proxy Authentication Required (407) - 'http://127.0.0.1:"},
    {.name = "a wrong --proxy-user: 407",
     .options = {"--proxy", "http://{proxy}", "--proxy-user", "gate:nokeeper"},
     .rules = {.basicUser = "gate:keeper"},
     .proxied = 2,
     .fails = true,
     .unknown = true,
     .stderrHas = "Proxy Authentication Required (407) - 'http://127.0.0.1:"},
    {.name = "http_proxy",
     .environmentProxy = true,
     .stderrHas = "* Proxy: http://{proxy} (from the environment)\n"},
    {.name = "http_proxy, --noproxy",
     .options = {"--noproxy", "127.0.0.1"},
     .environmentProxy = true,
     .proxied = 0,
     .stderrHas = "* Proxy: none (the host is in the proxy's bypass list)\n"},
    {.name = "--proxy, --noproxy with a range of addresses",
     .options = {"--proxy", "http://{proxy}", "--noproxy", "10.0.0.0/8,127.0.0.0/8"},
     .proxied = 0,
     .stderrHas = "* Proxy: none (the host is in the proxy's bypass list)\n"
                  "* Connecting to 127.0.0.1:{service}\n"},
    {.name = "http_proxy, --proxy \"\"",
     .options = {"--proxy", ""},
     .environmentProxy = true,
     .proxied = 0,
     .stderrHas = "* Proxy: none (from the command line)\n"},
    {.name = "http_proxy, --proxy direct",
     .options = {"--proxy", "direct"},
     .environmentProxy = true,
     .proxied = 0,
     .stderrHas = "* Proxy: none (from the command line)\n"},
    {.name = "a proxy that refuses",
     .options = {"--proxy", "http://{proxy}"},
     .rules = {.refuse = true},
     .fails = true,
     .stderrHas = "Forbidden (403) - 'http://127.0.0.1:"},
    {.name = "a proxy that is down",
     .options = {"--proxy", "http://gate:keeper@{proxy}"},
     .proxyDown = true,
     .proxied = 0,
     .fails = true,
     .stderrHas = "Failed to connect to 127.0.0.1 port"},
};

std::string Filled(std::string text, const std::string& proxy, const std::string& service) {
    for (const auto& [mark, value] :
         {std::pair{"{proxy}", proxy}, std::pair{"{service}", service}}) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
            text.replace(at, std::string_view(mark).size(), value);
            at += value.size();
        }
    }
    return text;
}

TEST(SendProxy, SendsThroughTheProxyItIsGiven) {
    for (const TProxySendCase& c : kCases) {
        SCOPED_TRACE(c.name);
        MockServiceProcess mock;
        ASSERT_TRUE(mock.Started()) << mock.StartFailure();
        ForwardProxy proxy(c.rules);
        const std::string proxyAt =
            "127.0.0.1:" +
            std::to_string(c.proxyDown ? testsupport::ClosedLoopbackPort() : proxy.Port());
        std::optional<TEnvironmentVariable> environment;
        if (c.environmentProxy) environment.emplace("http_proxy", "http://" + proxyAt);
        const TEnvironmentVariable noProxy("no_proxy", "");

        std::vector<std::string> arguments = {"--address", mock.Address(), "--text", "hello", "-v"};
        const std::string servicePort = std::to_string(mock.Port());
        for (const std::string& option : c.options) {
            arguments.push_back(Filled(option, proxyAt, servicePort));
        }
        const ProcessResult sent = RunProgram(BuiltProgram("quorvane-send"), arguments);
        const bool fails = c.fails;

        EXPECT_EQ(sent.ExitCode, fails ? (c.unknown ? 3 : 2) : 0) << sent.Stderr;
        EXPECT_EQ(sent.Stdout, fails ? "" : "OK\n");
        EXPECT_NE(sent.Stderr.find(Filled(c.stderrHas, proxyAt, servicePort)), std::string::npos)
            << sent.Stderr;
        EXPECT_EQ(proxy.Heads().size(), c.proxied);
        // The proxy's password shows nowhere, not even under -v.
        EXPECT_EQ(sent.Stderr.find("keeper"), std::string::npos) << sent.Stderr;
        EXPECT_EQ(mock.Stop(), 0);
        EXPECT_EQ(mock.RequestLines().size(), fails ? 0u : 1u);
    }
}

struct TRefusedProxyCase {
    const char* name;
    bool json = false;
    bool environmentProxy = false;  // http_proxy names the proxy instead of --proxy
};

// An address that libcurl refuses to parse is quoted in its error text; the password in it is
// masked there before any front end shows, prints or journals that text.
TEST(SendProxy, AProxyAddressLibcurlRefusesShowsNoPassword) {
    const std::string refused = "http://pu:BADPW@[::1";
    const std::string shown = "Unsupported proxy syntax in 'http://pu:****@[::1'";
    const std::vector<TRefusedProxyCase> cases = {
        {.name = "--proxy"},
        {.name = "--proxy, --json", .json = true},
        {.name = "http_proxy", .environmentProxy = true},
        {.name = "http_proxy, --json", .json = true, .environmentProxy = true},
    };
    for (const TRefusedProxyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTempFolder folder;
        const std::string journal = folder.File("journal.jsonl");
        std::optional<TEnvironmentVariable> environment;
        if (c.environmentProxy) environment.emplace("http_proxy", refused);
        const TEnvironmentVariable noProxy("no_proxy", "");
        std::vector<std::string> arguments = {
            "--address", "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()),
            "--text",    "x",
            "-v",        "--journal",
            journal};
        if (!c.environmentProxy) arguments.insert(arguments.end(), {"--proxy", refused});
        if (c.json) arguments.push_back("--json");
        const ProcessResult sent = RunProgram(BuiltProgram("quorvane-send"), arguments);

        EXPECT_EQ(sent.ExitCode, 2) << sent.Stderr;
        const std::string journaled = ReadFileBytes(journal);
        for (const std::string* output : {&sent.Stdout, &sent.Stderr, &journaled}) {
            EXPECT_EQ(output->find("BADPW"), std::string::npos) << *output;
        }
        // Where the failure is told: standard output under --json, else standard error; the
        // trace and the journal always.
        const std::string& told = c.json ? sent.Stdout : sent.Stderr;
        EXPECT_NE(told.find(shown), std::string::npos) << told;
        EXPECT_NE(sent.Stderr.find("* Failed while"), std::string::npos) << sent.Stderr;
        EXPECT_NE(journaled.find(shown), std::string::npos) << journaled;
    }
}

}  // namespace
