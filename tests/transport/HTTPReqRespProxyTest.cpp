// Sends through a forward proxy: absolute-form http and CONNECT for https, the proxy's demand for
// sign-in (407) answered with the given proxy credentials or through the credentials provider,
// the environment's proxy and the ways around it, and a proxy that refuses or is down, where
// nothing may reach the service.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "EnvironmentVariable.h"
#include "ForwardProxy.h"
#include "RawHttpServer.h"
#include "ScriptedCredentials.h"
#include "ScriptedDesktopProxies.h"
#include "TestCertificates.h"
#include "TransportTestData.h"
#include "common/Credentials.h"
#include "common/Exceptions.h"
#include "common/SendControl.h"
#include "common/SendDetails.h"
#include "transport/HTTPReqResp.h"

using testsupport::ForwardProxy;
using testsupport::RawHttpServer;
using testsupport::TEnvironmentVariable;
using testsupport::TestCertificates;
using testsupport::TRawReply;
using testsupport::TScriptedCredentials;
using testsupport::TScriptedDesktopProxies;
using namespace transporttest;
using namespace std::chrono_literals;

namespace {

// Sends go through real loopback sockets, with a RawHttpServer as the service and usually a
// ForwardProxy on the way, and each is judged from both ends. Outcome reduces an exchange to one
// string, empty for success, while the heads the proxy saw and the requests the service counted
// tell which way the send really went. A send that has to fail must also leave the service's count
// at zero, which rules out a quiet fallback to a direct connection. Where the system's proxy
// settings matter, the tests replace the environment or the desktop's answer, so the machine they
// run on does not decide the result.
std::unique_ptr<RawHttpServer> Service(bool https) {
    auto service = https ? std::make_unique<RawHttpServer>(TestCertificates().trusted)
                         : std::make_unique<RawHttpServer>();
    // A responder answers however many requests come, so a surplus request shows in RequestCount
    // instead of failing for want of a scripted reply.
    service->SetResponder(
        [](const std::string&, std::size_t) { return TRawReply::Close(OkResponse("<sent/>")); });
    return service;
}

// The exchange's failure text; empty when it succeeded with the service's answer.
std::string Outcome(THTTPReqResp& transport, const RawHttpServer& service) {
    transport.SetURL(service.Url("/soap"));
    transport.SetSOAPAction(kAction);
    // An https service presents a certificate of the test authority, which libcurl accepts only
    // when given that authority's file. A CAFile the caller had set is replaced as well.
    if (!transport.Connection.CAFile.empty() || service.Url().starts_with("https")) {
        transport.Connection.CAFile = TestCertificates().caFile;
    }
    std::string response;
    try {
        // Only ESOAPHTTPException becomes text here; an exception of an unrelated type passes on
        // to the test, and the proxy table's loop catches EAbort itself for that reason.
        transport.Execute(kEnvelope, response);
    } catch (const ESOAPHTTPException& failure) {
        return failure.what();
    }
    // A wrong body gives a non-empty text, so a comparison with the empty string checks both that
    // the send succeeded and that the service's own answer came back.
    return response == "<sent/>" ? "" : "unexpected answer " + response;
}

// The defaults describe a plain http send through a proxy that demands nothing, with no
// credentials, nobody to ask and success expected. A row therefore names only what differs.
struct TProxyCase {
    const char* name;
    bool https = false;
    ForwardProxy::TRules proxy{};
    std::string givenUser{};      // Connection.ProxyUserName
    std::string givenPassword{};  // Connection.ProxyPassword
    // Handed to the scripted provider as its replies. Left empty while provider is true, it stands
    // for a user who cancels the prompt.
    std::deque<std::optional<TCredentials>> answers{};
    bool provider = false;  // a credentials provider is there to ask
    // Expected: the failure text begins with this; empty for success.
    std::string failure{};
    // The exact number of questions, so that prompting twice for one sign-in fails the case as
    // surely as not prompting.
    std::size_t asked = 0;
};

// The same refusal reads differently by scheme. Over plain http the proxy's reply is an ordinary
// HTTP answer, reported by phrase and number as in "Forbidden (403)". Over https it answers the
// CONNECT, the tunnel never opens, and libcurl's own text is reported, as in "CONNECT tunnel
// failed, response 403".
const TProxyCase kProxyCases[] = {
    {.name = "plain http passed on in absolute form"},
    {.name = "https through a CONNECT tunnel", .https = true},
    {.name = "http with the given proxy user",
     .proxy = {.basicUser = "gate:keeper"},
     .givenUser = "gate",
     .givenPassword = "keeper"},
    {.name = "CONNECT with the given proxy user",
     .https = true,
     .proxy = {.basicUser = "gate:keeper"},
     .givenUser = "gate",
     .givenPassword = "keeper"},
    {.name = "CONNECT signed in through the prompt",
     .https = true,
     .proxy = {.basicUser = "gate:keeper"},
     .answers = {TCredentials{"gate", "keeper"}},
     .provider = true,
     .asked = 1},
    {.name = "CONNECT: a refused given user falls back on the prompt",
     .https = true,
     .proxy = {.basicUser = "gate:keeper"},
     .givenUser = "gate",
     .givenPassword = "wrong",
     .answers = {TCredentials{"gate", "keeper"}},
     .provider = true,
     .asked = 1},
    {.name = "http without credentials",
     .proxy = {.basicUser = "gate:keeper"},
     .failure = "Proxy Authentication Required (407)"},
    {.name = "CONNECT without credentials",
     .https = true,
     .proxy = {.basicUser = "gate:keeper"},
     .failure = "CONNECT tunnel failed, response 407"},
    {.name = "CONNECT with a wrong given user and nobody to ask",
     .https = true,
     .proxy = {.basicUser = "gate:keeper"},
     .givenUser = "gate",
     .givenPassword = "wrong",
     .failure = "CONNECT tunnel failed, response 407"},
    {.name = "CONNECT: the prompt cancelled",
     .https = true,
     .proxy = {.basicUser = "gate:keeper"},
     .provider = true,
     .failure = "Operation aborted",
     .asked = 1},
    {.name = "http refused by the proxy", .proxy = {.refuse = true}, .failure = "Forbidden (403)"},
    {.name = "CONNECT refused by the proxy",
     .https = true,
     .proxy = {.refuse = true},
     .failure = "CONNECT tunnel failed, response 403"},
};

TEST(HTTPReqRespProxy, SendsThroughAForwardProxy) {
    for (const TProxyCase& c : kProxyCases) {
        SCOPED_TRACE(c.name);
        // Service, proxy and provider are built anew for each row, so their counts start from zero
        // and no connection or sign-in carries over from the row before.
        const auto service = Service(c.https);
        ForwardProxy proxy(c.proxy);
        TScriptedCredentials provider(c.answers);
        // A null provider and one without answers are different cases: with the first the 407
        // itself becomes the failure, with the second the send is aborted.
        THTTPReqResp transport(c.provider ? &provider : nullptr);
        transport.Connection.Proxy = proxy.Url();
        transport.Connection.ProxyUserName = c.givenUser;
        transport.Connection.ProxyPassword = c.givenPassword;

        std::string outcome;
        try {
            outcome = Outcome(transport, *service);
        } catch (const EAbort&) {
            // Gives an abort the text used in the table, so the cancelled prompt can be checked
            // like any other failure.
            outcome = "Operation aborted";
        }

        // Only the beginning is compared, since more text may follow, such as the address. For an
        // expected success the prefix has length 0 and matches anything, so the check for an empty
        // outcome below is what catches an unexpected failure.
        EXPECT_EQ(outcome.substr(0, c.failure.size()), c.failure) << outcome;
        if (c.failure.empty()) {
            EXPECT_EQ(outcome, "");
        }
        // One request is right even where the given user was refused first and the prompt's answer
        // used next: the refused CONNECT ends at the proxy and never reaches the service.
        EXPECT_EQ(service->RequestCount(), c.failure.empty() ? 1u : 0u);
        EXPECT_EQ(provider.asked.size(), c.asked);
        // The question must say that the proxy is asking; otherwise the user could be led to give
        // the service's credentials to the proxy.
        for (const TCredentialsQuestion& question : provider.asked) {
            EXPECT_TRUE(question.ForProxy);
            EXPECT_EQ(question.Scheme, "Basic");
        }
        const auto heads = proxy.Heads();
        // Without this the loop over the heads would pass when the proxy was never used.
        EXPECT_FALSE(heads.empty());
        const std::string target = "127.0.0.1:" + std::to_string(service->Port());
        const std::string requestLine =
            c.https ? "CONNECT " + target + " HTTP/1.1\r\n" : "POST http://" + target + "/soap";
        // Every head is checked, so a repeat after a 407 must have the same form as the first
        // attempt. Searching backwards from position 0 can match only at the start, which makes
        // this a prefix test.
        for (const std::string& head : heads) EXPECT_EQ(head.rfind(requestLine, 0), 0u) << head;
    }
}

TEST(HTTPReqRespProxy, AProxyThatIsDownFailsTheSendAndNothingReachesTheService) {
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        const auto service = Service(https);
        THTTPReqResp transport;
        // Nothing listens on this port while the service itself is up, so a transport that gave up
        // on the proxy and connected directly would succeed.
        transport.Connection.Proxy =
            "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort());
        const std::string outcome = Outcome(transport, *service);
        EXPECT_NE(outcome.find("Failed to connect to 127.0.0.1 port"), std::string::npos)
            << outcome;
        EXPECT_EQ(service->RequestCount(), 0u);
    }
}

// libcurl quotes a proxy address it cannot parse in its error text: the password in it is masked
// in the failure the transport raises and in the details it leaves, which every front end shows.
TEST(HTTPReqRespProxy, AProxyAddressLibcurlRefusesShowsNoPassword) {
    const auto service = Service(false);
    TSendControl control;
    THTTPReqResp transport(nullptr, &control);
    // The bracket of the IPv6 address is never closed, which makes the address unparsable while
    // the user "pu" and the password are still readable in it.
    transport.Connection.Proxy = "http://pu:BADPW@[::1";
    const std::string outcome = Outcome(transport, *service);
    const std::string shown = "Unsupported proxy syntax in 'http://pu:****@[::1'";
    EXPECT_EQ(outcome.rfind(shown, 0), 0u) << outcome;
    const TSendDetails details = control.Details();
    // ASSERT ends the test here when there is no failure, before the optional is dereferenced
    // below.
    ASSERT_TRUE(details.Failure.has_value());
    EXPECT_EQ(details.Failure->CurlText.rfind(shown, 0), 0u) << details.Failure->CurlText;
    // Searches the whole rendered text, so the password may not turn up in any other part of the
    // details either.
    EXPECT_EQ(SendDetailsText(details).find("BADPW"), std::string::npos);
    EXPECT_EQ(service->RequestCount(), 0u);
}

// Empty: the environment's proxy, in either case; "direct" and the bypass list go around it.
TEST(HTTPReqRespProxy, TheEnvironmentsProxyAppliesUnlessToldOtherwise) {
    struct TCase {
        const char* name;
        const char* variable = "http_proxy";
        std::string proxy{};
        std::string bypass{};
        const char* requestMethod = nullptr;  // REQUEST_METHOD, set when a web server runs us
        bool throughProxy;
    };
    // The two CGI rows differ only in the variable's case. CGI turns a request header into an
    // upper-case name beginning with HTTP_, so a client can set HTTP_PROXY but not http_proxy, and
    // the lower-case one still applies.
    const TCase cases[] = {
        {.name = "the environment's", .throughProxy = true},
        {.name = "HTTP_PROXY in upper case", .variable = "HTTP_PROXY", .throughProxy = true},
        // A CGI program's environment takes HTTP_PROXY from a request's "Proxy:" header.
        {.name = "HTTP_PROXY in a CGI program",
         .variable = "HTTP_PROXY",
         .requestMethod = "POST",
         .throughProxy = false},
        {.name = "http_proxy in a CGI program", .requestMethod = "POST", .throughProxy = true},
        {.name = "ALL_PROXY", .variable = "ALL_PROXY", .throughProxy = true},
        {.name = "direct", .proxy = "direct", .throughProxy = false},
        {.name = "bypassed by address", .bypass = "127.0.0.1", .throughProxy = false},
        {.name = "bypassed by star", .bypass = "*", .throughProxy = false},
        {.name = "another host bypassed", .bypass = "example.org", .throughProxy = true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto service = Service(false);
        ForwardProxy proxy;
        // The variables are held in named locals, which live to the end of the case and so past
        // the send that reads them.
        const TEnvironmentVariable httpProxy(c.variable, proxy.Url());
        const TEnvironmentVariable noProxy("no_proxy", "");
        // Optional because REQUEST_METHOD may be set only in the CGI rows; its mere presence would
        // change how HTTP_PROXY is treated in the others.
        std::optional<TEnvironmentVariable> requestMethod;
        if (c.requestMethod) requestMethod.emplace("REQUEST_METHOD", c.requestMethod);
        THTTPReqResp transport;
        transport.Connection.Proxy = c.proxy;
        transport.Connection.ProxyBypass = c.bypass;
        // The send succeeds on either way, so the number of heads at the proxy is what tells them
        // apart.
        EXPECT_EQ(Outcome(transport, *service), "");
        EXPECT_EQ(proxy.Heads().size(), c.throughProxy ? 1u : 0u);
    }
}

// A GNOME session's environment, with nothing else in it, and `desktop` for its settings.
TSystemProxySources InGnomeSession(IDesktopProxies& desktop) {
    // The result keeps the address of `desktop`, which must outlive it. Names other than
    // XDG_CURRENT_DESKTOP are answered as unset, so a proxy variable of the real environment
    // cannot take precedence over the desktop's settings.
    return {.Environment = [](const char* name) -> std::optional<std::string> {
                if (std::string_view(name) == "XDG_CURRENT_DESKTOP") return "GNOME";
                return std::nullopt;
            },
            .Desktop = &desktop};
}

class TRecordingTrace : public ISendTrace {
  public:
    // Copies the line into a string, since the view need not stay valid after the call.
    void Trace(TKind, std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

// In a desktop session with no proxy given or in the environment, the desktop's settings are
// asked once a send, and a failure to read them sends direct and says why.
TEST(HTTPReqRespProxy, TheDesktopsProxyAppliesInADesktopSession) {
    struct TCase {
        const char* name;
        bool https = false;
        TDesktopProxyAnswer desktop{};  // "{proxy}" in an entry stands for the proxy's address
        bool throughProxy;
        std::string traced;  // "{proxy}" as above
        TProxySource source = TProxySource::None;
    };
    const TCase cases[] = {
        {.name = "the desktop's proxy, plain http",
         .desktop = {.Proxies = {"{proxy}", "direct://"}, .FromPac = false, .Failure = ""},
         .throughProxy = true,
         .traced = "Proxy: {proxy} (from the desktop's settings)",
         .source = TProxySource::Desktop},
        {.name = "a PAC script's proxy, https",
         .https = true,
         .desktop = {.Proxies = {"{proxy}"}, .FromPac = true, .Failure = ""},
         .throughProxy = true,
         .traced = "Proxy: {proxy} (from the desktop's settings (PAC))",
         .source = TProxySource::DesktopPac},
        {.name = "libproxy missing",
         .desktop = {.Proxies = {}, .FromPac = false, .Failure = "libproxy.so.1: cannot open"},
         .throughProxy = false,
         .traced = "Proxy: none (the desktop's proxy settings could not be read: libproxy.so.1: "
                   "cannot open)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto service = Service(c.https);
        ForwardProxy proxy;
        // The proxy's address is known only once the proxy is built, so the table holds a
        // placeholder. The 7 is the length of "{proxy}", and only its first occurrence is
        // replaced.
        const auto filled = [&proxy](std::string text) {
            if (const auto at = text.find("{proxy}"); at != std::string::npos) {
                text.replace(at, 7, proxy.Url());
            }
            return text;
        };
        // A copy, because the table is const and its entries have to be filled in.
        TDesktopProxyAnswer answer = c.desktop;
        for (std::string& entry : answer.Proxies) entry = filled(entry);
        TScriptedDesktopProxies desktop(answer);
        const TSystemProxySources sources = InGnomeSession(desktop);
        TSendControl control;
        TRecordingTrace trace;
        control.SetTrace(&trace);
        THTTPReqResp transport(nullptr, &control);
        // The transport keeps only a pointer, so the sources, like the control and the trace, are
        // declared before it and destroyed after it.
        transport.SystemProxySources = &sources;

        EXPECT_EQ(Outcome(transport, *service), "");
        EXPECT_EQ(proxy.Heads().size(), c.throughProxy ? 1u : 0u);
        EXPECT_EQ(service->RequestCount(), 1u);
        // Comparing with a list of one checks two things at once: the desktop was asked a single
        // time, and with the service's full address.
        EXPECT_EQ(desktop.asked, std::vector<std::string>{service->Url("/soap")});
        // The line must occur whole among the others traced, so a changed wording or a missing
        // reason fails the case.
        EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), filled(c.traced)),
                  trace.lines.end())
            << filled(c.traced);
        ASSERT_TRUE(control.Details().Proxy.has_value());
        EXPECT_EQ(control.Details().Proxy->Source, ProxySourceText(c.source));
    }
}

// The desktop's answer is waited for no longer than the send's limits allow, the shorter of the
// two; when it does not come the send fails as one that did not connect in time, and nothing
// goes out.
TEST(HTTPReqRespProxy, TheDesktopsAnswerIsWaitedForWithinTheSendsLimits) {
    struct TCase {
        const char* name;
        std::chrono::milliseconds connect;
        std::chrono::milliseconds total;
        std::chrono::milliseconds expectedWait;
    };
    // Each row makes a different limit the shorter one: of 1500 and 600000 ms the connect limit
    // counts, of 60000 and 700 ms the total.
    const TCase cases[] = {
        {.name = "the connect limit", .connect = 1500ms, .total = 600000ms, .expectedWait = 1500ms},
        {.name = "the whole exchange's", .connect = 60000ms, .total = 700ms, .expectedWait = 700ms},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto service = Service(false);
        TScriptedDesktopProxies desktop(
            {.Proxies = {}, .FromPac = true, .Failure = "", .TimedOut = true});
        const TSystemProxySources sources = InGnomeSession(desktop);
        TSendControl control;
        THTTPReqResp transport(nullptr, &control);
        transport.SystemProxySources = &sources;
        transport.ConnectTimeout = c.connect;
        transport.TotalTimeout = c.total;

        // The deadline is the moment of asking plus the wait, and that moment lies between these
        // two clock readings. With a wait of 700 ms it must fall between before + 700 ms and after
        // + 700 ms, which holds on a slow machine without any tolerance.
        const auto before = std::chrono::steady_clock::now();
        const std::string outcome = Outcome(transport, *service);
        const auto after = std::chrono::steady_clock::now();
        EXPECT_EQ(outcome.rfind("The desktop's proxy settings gave no answer within ", 0), 0u)
            << outcome;
        ASSERT_EQ(desktop.deadlines.size(), 1u);
        ASSERT_TRUE(desktop.deadlines[0].has_value());
        EXPECT_GE(*desktop.deadlines[0], before + c.expectedWait);
        EXPECT_LE(*desktop.deadlines[0], after + c.expectedWait);
        EXPECT_EQ(service->RequestCount(), 0u);
        ASSERT_TRUE(control.Details().Failure.has_value());
        // The time spent on the desktop's answer counts as connecting, and the failure carries
        // libcurl's name for a time-out although no connection was tried.
        EXPECT_EQ(control.Details().Failure->Phase, TSendPhase::Connecting);
        EXPECT_EQ(control.Details().Failure->CurlName, "CURLE_OPERATION_TIMEDOUT");
        EXPECT_FALSE(control.Details().RequestBodyLeft);
        ASSERT_TRUE(control.Details().Proxy.has_value());
        EXPECT_EQ(control.Details().Proxy->DirectBecause,
                  "the desktop's proxy settings gave no answer");
    }
}

// libcurl handles are kept and lent again: a proxy must not pass to the next transport's sends.
TEST(HTTPReqRespProxy, TheNextTransportDoesNotInheritTheProxy) {
    const auto service = Service(false);
    ForwardProxy proxy;
    {
        // The block destroys the first transport before the next is built, so that its handle is
        // back and can be lent again.
        THTTPReqResp first;
        first.Connection.Proxy = proxy.Url();
        ASSERT_EQ(Outcome(first, *service), "");
    }
    THTTPReqResp next;
    EXPECT_EQ(Outcome(next, *service), "");
    // The proxy's one head belongs to the first send. With two requests at the service, the second
    // must have arrived directly.
    EXPECT_EQ(proxy.Heads().size(), 1u);
    EXPECT_EQ(service->RequestCount(), 2u);
}

}  // namespace
