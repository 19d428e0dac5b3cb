// Signing in with NTLM and Negotiate, against a loopback server that runs the NTLM handshake and
// checks every message of it. No test here may find a Kerberos ticket of the machine it runs on.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "NtlmServer.h"
#include "RawHttpServer.h"
#include "ScriptedCredentials.h"
#include "TransportTestData.h"
#include "common/Exceptions.h"
#include "transport/HTTPReqResp.h"

using testsupport::HttpResponse;
using testsupport::NtlmServer;
using testsupport::RawHttpServer;
using testsupport::TRawReply;
using testsupport::TScriptedCredentials;
using namespace transporttest;
using TStep = NtlmServer::TStep;

namespace {

const TCredentials kAlice{"alice", "Secret-1"};

bool CurlHasSpnego() {
    return (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_SPNEGO) != 0;
}

// Points Kerberos at a credentials cache that does not exist, so that Negotiate finds no ticket.
class HTTPReqRespNtlm : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* cache = std::getenv("KRB5CCNAME")) savedCache_ = cache;
        setenv("KRB5CCNAME", "FILE:/nonexistent/quorvane-test-no-ticket", 1);
    }
    void TearDown() override {
        if (savedCache_) {
            setenv("KRB5CCNAME", savedCache_->c_str(), 1);
        } else {
            unsetenv("KRB5CCNAME");
        }
    }

  private:
    std::optional<std::string> savedCache_;
};

NtlmServer::TOptions AliceOptions() {
    NtlmServer::TOptions options;
    options.UserName = kAlice.UserName;
    options.Password = kAlice.Password;
    options.ExpectedBody = kEnvelope;
    options.ResponseBody = "<signed-in/>";
    return options;
}

// The transport for the server's "/soap", or for a service beyond it when it is a proxy.
void Prepare(THTTPReqResp& transport, NtlmServer& server, bool throughProxy) {
    if (throughProxy) {
        transport.Connection.Proxy = server.Url("");
        transport.SetURL("http://service.invalid/soap");
    } else {
        transport.SetURL(server.Url("/soap"));
    }
    transport.SetSOAPAction(kAction);
}

std::string AllRequests(testsupport::RawHttpServer& server) {
    std::string all;
    for (std::size_t i = 0; i < server.RequestCount(); ++i) {
        all += server.WaitForRequest(i).value_or("");
    }
    return all;
}

struct TSignInCase {
    std::string name{};
    bool asProxy = false;
    bool givenProxyUser = false;  // the proxy's user given beforehand: nobody is asked
    std::vector<std::string> otherChallenges{};
    std::string host{};   // named in the question
    std::string realm{};  // named in the question
};

TEST_F(HTTPReqRespNtlm, SignsInWithThePasswordAskedFor) {
    const std::vector<TSignInCase> cases = {
        {.name = "server", .host = "127.0.0.1"},
        {.name = "proxy", .asProxy = true, .host = "service.invalid"},
        {.name = "proxy, its user given", .asProxy = true, .givenProxyUser = true},
        {.name = "Basic offered too",
         .otherChallenges = {"Basic realm=\"intranet\""},
         .host = "127.0.0.1",
         .realm = "intranet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NtlmServer::TOptions options = AliceOptions();
        options.AsProxy = c.asProxy;
        options.OtherChallenges = c.otherChallenges;
        NtlmServer server(options);
        TScriptedCredentials provider({kAlice});
        THTTPReqResp transport(c.givenProxyUser ? nullptr : &provider);
        if (c.givenProxyUser) {
            transport.Connection.ProxyUserName = kAlice.UserName;
            transport.Connection.ProxyPassword = kAlice.Password;
        }
        Prepare(transport, server, c.asProxy);
        std::string response;
        transport.Execute(kEnvelope, response);

        // The body of the challenge's 401 must not reach the response.
        EXPECT_EQ(response, "<signed-in/>");
        EXPECT_EQ(server.Faults(), std::vector<std::string>{});
        EXPECT_EQ(server.Steps(),
                  (std::vector<TStep>{TStep::Anonymous, TStep::Negotiate, TStep::Accepted}));
        EXPECT_EQ(AllRequests(server.Raw()).find(kAlice.Password), std::string::npos);
        if (c.givenProxyUser) {
            EXPECT_EQ(provider.asked.size(), 0u);
            continue;
        }
        ASSERT_EQ(provider.asked.size(), 1u);
        EXPECT_EQ(provider.asked[0].Scheme, "NTLM");
        EXPECT_EQ(provider.asked[0].ForProxy, c.asProxy);
        EXPECT_EQ(provider.asked[0].Host, c.host);
        EXPECT_EQ(provider.asked[0].Realm, c.realm);
    }
}

enum class TEnd { Accepted, Cancelled, StatusFailure };

struct TRefusalCase {
    std::string name{};
    std::deque<std::optional<TCredentials>> answers{};
    bool challengeAgain = true;
    std::vector<TStep> steps{};
    TEnd end = TEnd::Accepted;
};

// A refused authenticate message ends as a refused Basic sign-in does: the user is asked again
// while the server offers NTLM again, and the status failure follows when it offers nothing.
TEST_F(HTTPReqRespNtlm, ARefusedSignInAsksAgainOrFails) {
    const std::vector<TRefusalCase> cases = {
        {.name = "wrong password, then the right one",
         .answers = {TCredentials{"alice", "wrong"}, kAlice},
         .steps = {TStep::Anonymous, TStep::Negotiate, TStep::Refused, TStep::Negotiate,
                   TStep::Accepted},
         .end = TEnd::Accepted},
        {.name = "wrong user name, then cancelled",
         .answers = {TCredentials{"bob", kAlice.Password}, std::nullopt},
         .steps = {TStep::Anonymous, TStep::Negotiate, TStep::Refused},
         .end = TEnd::Cancelled},
        {.name = "refused with nothing offered",
         .answers = {TCredentials{"alice", "wrong"}},
         .challengeAgain = false,
         .steps = {TStep::Anonymous, TStep::Negotiate, TStep::Refused},
         .end = TEnd::StatusFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NtlmServer::TOptions options = AliceOptions();
        options.ChallengeAgainAfterRefusal = c.challengeAgain;
        NtlmServer server(options);
        TScriptedCredentials provider(c.answers);
        THTTPReqResp transport(&provider);
        Prepare(transport, server, false);
        std::optional<TOutcome> outcome;
        try {
            outcome = Exchange(transport);
        } catch (const EAbort&) {
        }

        EXPECT_EQ(server.Faults(), std::vector<std::string>{});
        EXPECT_EQ(server.Steps(), c.steps);
        EXPECT_EQ(provider.asked.size(), c.answers.size());
        switch (c.end) {
            case TEnd::Accepted:
                ASSERT_TRUE(outcome.has_value());
                EXPECT_FALSE(outcome->failed) << outcome->message;
                EXPECT_EQ(outcome->response, "<signed-in/>");
                break;
            case TEnd::Cancelled:
                EXPECT_FALSE(outcome.has_value()) << "no EAbort";
                break;
            case TEnd::StatusFailure:
                ASSERT_TRUE(outcome.has_value());
                EXPECT_TRUE(outcome->failed);
                EXPECT_EQ(outcome->message, "Unauthorized (401) - '" + server.Url("/soap") + "'");
                EXPECT_EQ(outcome->status, 401);
                EXPECT_EQ(outcome->response, "");
                break;
        }
    }
}

// Negotiate is tried first, without a prompt; with no ticket the server refuses it again and the
// user is asked for the NTLM password.
TEST_F(HTTPReqRespNtlm, NegotiateWithoutATicketFallsBackToThePrompt) {
    NtlmServer::TOptions options = AliceOptions();
    options.OtherChallenges = {"Negotiate"};
    NtlmServer server(options);
    TScriptedCredentials provider({kAlice});
    THTTPReqResp transport(&provider);
    Prepare(transport, server, false);
    std::string response;
    transport.Execute(kEnvelope, response);

    EXPECT_EQ(response, "<signed-in/>");
    EXPECT_EQ(server.Faults(), std::vector<std::string>{});
    std::vector<TStep> steps = {TStep::Anonymous, TStep::Negotiate, TStep::Accepted};
    if (CurlHasSpnego()) steps.insert(steps.begin(), TStep::Anonymous);
    EXPECT_EQ(server.Steps(), steps);
    ASSERT_EQ(provider.asked.size(), 1u);
    EXPECT_EQ(provider.asked[0].Scheme, "NTLM");
}

// Negotiate takes no password: offered alone and without a ticket, the send fails as it did
// before anyone could sign in, and the user is never asked.
TEST_F(HTTPReqRespNtlm, NegotiateAloneWithoutATicketEndsAsStatusFailure) {
    RawHttpServer server;
    server.SetResponder([](const std::string&, std::size_t) {
        return TRawReply::KeepOpen(
            HttpResponse("HTTP/1.1 401 Unauthorized", {"WWW-Authenticate: Negotiate"}, "denied"));
    });
    TScriptedCredentials provider({kAlice});
    THTTPReqResp transport(&provider);
    transport.SetURL(server.Url("/soap"));
    transport.SetSOAPAction(kAction);
    const TOutcome outcome = Exchange(transport);

    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.message, "Unauthorized (401) - '" + server.Url("/soap") + "'");
    EXPECT_EQ(outcome.status, 401);
    EXPECT_TRUE(provider.asked.empty());
    EXPECT_EQ(server.RequestCount(), CurlHasSpnego() ? 2u : 1u);
}

}  // namespace
