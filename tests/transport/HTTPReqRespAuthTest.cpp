// Authentication demands: the user is asked through the credentials provider and the same body
// goes out again with what the user gave, until it is accepted or the user cancels.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RawHttpServer.h"
#include "ScriptedCredentials.h"
#include "TransportTestData.h"
#include "common/Credentials.h"
#include "common/Exceptions.h"
#include "transport/HTTPReqResp.h"
#include "transport/SystemProxy.h"

using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TRawReply;
using testsupport::TScriptedCredentials;
using namespace transporttest;

namespace {

// The challenge is the varying part; the status line and the HTML body are fixed. That body
// differs from the granted replies, so a test that checks the response can tell whether the text
// of a denial was handed to the caller.
std::string Demand(const std::string& challenge) {
    return HttpResponse("HTTP/1.1 401 Unauthorized",
                        {"WWW-Authenticate: " + challenge, "Content-Type: text/html"},
                        "<html>denied</html>");
}

// Hands back the transport it was given, by reference, so that Execute can be chained to the call.
// The server has to be running first, because its port is part of the address set here.
THTTPReqResp& Prepared(THTTPReqResp& transport, const RawHttpServer& server) {
    transport.SetURL(server.Url("/soap"));
    transport.SetSOAPAction(kAction);
    return transport;
}

// "user:pass" and "user:right" in base64.
const std::string kUserPass = "Authorization: Basic dXNlcjpwYXNz\r\n";
const std::string kUserRight = "Authorization: Basic dXNlcjpyaWdodA==\r\n";

// Two replies are queued and taken in order: the demand meets the first request, the grant meets
// the resend. Both requests are compared whole, so a changed body or a stray header in either one
// fails the test.
TEST(HTTPReqRespAuth, SendsTheSameBodyAgainWithBasicCredentials) {
    // The demand may leave the connection open for the resend or close it.
    for (const bool keepOpen : {true, false}) {
        SCOPED_TRACE(keepOpen ? "kept open" : "closed");
        RawHttpServer server;
        const std::string demand = Demand("Basic realm=\"trigger\"");
        server.Push(keepOpen ? TRawReply::KeepOpen(demand) : TRawReply::Close(demand));
        server.Push(TRawReply::Close(OkResponse("<granted/>")));
        TScriptedCredentials provider({TCredentials{"user", "pass"}});
        THTTPReqResp transport(&provider);
        std::string response;
        Prepared(transport, server).Execute(kEnvelope, response);

        EXPECT_EQ(response, "<granted/>");
        // The first request goes out without an Authorization field, although the provider already
        // holds an answer: credentials are sent after the server asks for them.
        EXPECT_EQ(server.WaitForRequest(0), ExpectedRequest("/soap", server.Port(), kEnvelope));
        EXPECT_EQ(server.WaitForRequest(1),
                  ExpectedRequest("/soap", server.Port(), kEnvelope, kUserPass));
        ASSERT_EQ(provider.asked.size(), 1u);
        // The question carries the full address as it was set, the host without its port, and the
        // realm without the quotes it had in the challenge.
        EXPECT_EQ(provider.asked[0].Address, server.Url("/soap"));
        EXPECT_EQ(provider.asked[0].Host, "127.0.0.1");
        EXPECT_EQ(provider.asked[0].Realm, "trigger");
        EXPECT_EQ(provider.asked[0].Scheme, "Basic");
        EXPECT_FALSE(provider.asked[0].ForProxy);
    }
}

// The time limit bounds the exchange with the service, every round together, but not the time
// a person takes to type a password between rounds.
TEST(HTTPReqRespAuth, TheTimeLimitLeavesOutTheWaitForAnAnswer) {
    // Holds back its answer for longer than the whole time limit of the send, then answers as its
    // base class does.
    class TSlowToAnswer : public TScriptedCredentials {
      public:
        using TScriptedCredentials::TScriptedCredentials;
        std::optional<TCredentials> AskCredentials(const TCredentialsQuestion& question) override {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            return TScriptedCredentials::AskCredentials(question);
        }
    };
    RawHttpServer server;
    server.Push(TRawReply::Close(Demand("Basic realm=\"r\"")));
    server.Push(TRawReply::Close(OkResponse("<granted/>")));
    TSlowToAnswer provider({TCredentials{"user", "pass"}});
    THTTPReqResp transport(&provider);
    // Two seconds are less than the three the provider sleeps. If the wait for the answer counted,
    // the limit would have passed before the resend and Execute would fail instead of returning
    // the granted body.
    transport.TotalTimeout = std::chrono::seconds(2);
    std::string response;
    Prepared(transport, server).Execute(kEnvelope, response);

    EXPECT_EQ(response, "<granted/>");
    EXPECT_EQ(provider.asked.size(), 1u);
}

// The second 401 meets the request that carried user:pass, so the provider is asked once more and
// its next answer, user:right, goes into the third request. Three requests thus need two
// questions.
TEST(HTTPReqRespAuth, AsksAgainWhileTheCredentialsAreRefused) {
    RawHttpServer server;
    server.Push(TRawReply::Close(Demand("Basic realm=\"r\"")));
    server.Push(TRawReply::Close(Demand("Basic realm=\"r\"")));
    server.Push(TRawReply::Close(OkResponse("<granted/>")));
    TScriptedCredentials provider({TCredentials{"user", "pass"}, TCredentials{"user", "right"}});
    THTTPReqResp transport(&provider);
    std::string response;
    Prepared(transport, server).Execute(kEnvelope, response);

    EXPECT_EQ(response, "<granted/>");
    EXPECT_EQ(provider.asked.size(), 2u);
    EXPECT_EQ(server.WaitForRequest(1),
              ExpectedRequest("/soap", server.Port(), kEnvelope, kUserPass));
    EXPECT_EQ(server.WaitForRequest(2),
              ExpectedRequest("/soap", server.Port(), kEnvelope, kUserRight));
}

// The second answer is nullopt, which stands for the user cancelling. The exchange then ends in
// EAbort rather than in a status failure.
TEST(HTTPReqRespAuth, CancellingEndsTheExchangeSilently) {
    RawHttpServer server;
    server.Push(TRawReply::Close(Demand("Basic realm=\"r\"")));
    server.Push(TRawReply::Close(Demand("Basic realm=\"r\"")));
    TScriptedCredentials provider({TCredentials{"user", "pass"}, std::nullopt});
    THTTPReqResp transport(&provider);
    std::string response;
    EXPECT_THROW(Prepared(transport, server).Execute(kEnvelope, response), EAbort);
    EXPECT_EQ(provider.asked.size(), 2u);
    // One request without credentials and one with the refused pair; after the cancel nothing more
    // is sent.
    EXPECT_EQ(server.RequestCount(), 2u);
    // The caller's string stays empty: the body of the denial is not left in it when the exchange
    // is cancelled.
    EXPECT_EQ(response, "");
}

struct TNoPromptCase {
    std::string name;
    std::string body;
    std::string challenge;
};

// No resend possible: the demand ends as the status failure and the user is never asked.
TEST(HTTPReqRespAuth, ALongBodyOrAnUnknownSchemeEndsAsStatusFailure) {
    // Each case spoils one condition and keeps the other good: the long body comes with a Basic
    // challenge, which could be answered, and the unknown scheme comes with the short envelope.
    // One byte over kSinglePostLimit is the smallest body that is too long.
    const std::vector<TNoPromptCase> cases = {
        {"long body", std::string(THTTPReqResp::kSinglePostLimit + 1, 'x'), "Basic realm=\"r\""},
        {"unknown scheme", kEnvelope, "Bearer realm=\"api\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server;
        server.Push(TRawReply::Close(Demand(c.challenge)));
        // This reply should stay unused. It is queued so that an unwanted resend would succeed and
        // show up as a missing exception and a second request.
        server.Push(TRawReply::Close(OkResponse()));
        TScriptedCredentials provider({TCredentials{"user", "pass"}});
        THTTPReqResp transport(&provider);
        std::string response;
        try {
            Prepared(transport, server).Execute(c.body, response);
            // Reached when Execute returns normally. FAIL also leaves the test function, so the
            // remaining cases are not run after it.
            FAIL() << "no exception";
        } catch (const ESOAPHTTPException& e) {
            EXPECT_EQ(e.Message(), "Unauthorized (401) - '" + server.Url("/soap") + "'");
            EXPECT_EQ(e.StatusCode(), 401);
        }
        EXPECT_TRUE(provider.asked.empty());
        EXPECT_EQ(server.RequestCount(), 1u);
    }
}

// A provider that answers the service once an exchange and never a proxy, as quorvane-send's.
class TAnswersServiceOnce : public TScriptedCredentials {
  public:
    using TScriptedCredentials::TScriptedCredentials;
    // A first demand from the service gives true. The same demand after a refusal gives false, and
    // so does a proxy's demand whether or not anything was refused.
    bool Answers(bool forProxy, bool refused) const override { return !forProxy && !refused; }
};

// The two counts tell the cases apart, since both end in an exception: they show at which demand
// the provider declined.
struct TDeclinedCase {
    std::string name;
    std::string statusLine;
    std::string challengeField;
    size_t asked;     // questions put to the provider
    size_t requests;  // requests the server gets
};

// A demand the provider declines ends as the status failure, as without a provider: credentials
// refused once are not sent again and again.
TEST(HTTPReqRespAuth, ADeclinedDemandEndsAsStatusFailure) {
    // With refused credentials the first 401 leads to one question and a resend, and the second
    // 401 is declined: one question, two requests. The proxy's demand is declined at once: no
    // question, one request.
    const std::vector<TDeclinedCase> cases = {
        {"refused credentials", "HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"",
         1, 2},
        {"a proxy's demand", "HTTP/1.1 407 Proxy Authentication Required",
         "Proxy-Authenticate: Basic realm=\"r\"", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server;
        const std::string demand = HttpResponse(c.statusLine, {c.challengeField}, "denied");
        server.Push(TRawReply::KeepOpen(demand));
        server.Push(TRawReply::KeepOpen(demand));
        server.Push(TRawReply::Close(OkResponse()));
        // A second answer is kept ready, so that the exchange stops because Answers said no and
        // not because the provider had nothing left to give.
        TAnswersServiceOnce provider({TCredentials{"user", "pass"}, TCredentials{"user", "pass"}});
        THTTPReqResp transport(&provider);
        std::string response;
        try {
            Prepared(transport, server).Execute(kEnvelope, response);
            FAIL() << "no exception";
        } catch (const ESOAPHTTPException& e) {
            // The first 13 characters, such as "HTTP/1.1 401 ", are cut off to leave the reason
            // phrase. The message must then start with "Unauthorized (" or "Proxy Authentication
            // Required (": rfind with position 0 matches at the start or not at all.
            EXPECT_EQ(e.Message().rfind(c.statusLine.substr(13) + " (", 0), 0u) << e.Message();
        }
        EXPECT_EQ(provider.asked.size(), c.asked);
        EXPECT_EQ(server.RequestCount(), c.requests);
    }
}

struct TPreferenceCase {
    // One string may itself hold several challenges separated by a comma, as in the Basic and NTLM
    // case, so both ways of offering more than one scheme are covered.
    std::vector<std::string> challenges;  // each in a WWW-Authenticate field of its own
    std::string scheme;                   // the one the user is asked for
};

// The strongest scheme offered that takes a password is the one asked for.
TEST(HTTPReqRespAuth, AsksForThePreferredSchemeOffered) {
    // The order of the offers does not decide: Basic comes first in two cases and still loses. A
    // lower-case "ntlm" is reported as "NTLM", and Bearer is passed over although it is listed
    // first, since it takes no user name and password.
    const std::vector<TPreferenceCase> cases = {
        {{"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n\""}, "Digest"},
        {{"Basic realm=\"r\", NTLM"}, "NTLM"},
        {{"Digest realm=\"r\", nonce=\"n\"", "ntlm", "Basic realm=\"r\""}, "NTLM"},
        {{"Bearer", "Basic realm=\"r\""}, "Basic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        std::vector<std::string> fields = {"Content-Type: text/html"};
        for (const auto& challenge : c.challenges)
            fields.push_back("WWW-Authenticate: " + challenge);
        RawHttpServer server;
        server.Push(TRawReply::Close(HttpResponse("HTTP/1.1 401 Unauthorized", fields, "")));
        // The provider cancels at the first question. The scheme is already known by then, so no
        // reply to a Digest or NTLM answer has to be scripted, and EAbort is the expected end.
        TScriptedCredentials provider({std::nullopt});
        THTTPReqResp transport(&provider);
        std::string response;
        EXPECT_THROW(Prepared(transport, server).Execute(kEnvelope, response), EAbort);
        ASSERT_EQ(provider.asked.size(), 1u);
        EXPECT_EQ(provider.asked[0].Scheme, c.scheme);
    }
}

// The resend is checked piece by piece and not against a whole expected request, because a Digest
// answer with qop contains a nonce chosen by the client, which differs from run to run.
TEST(HTTPReqRespAuth, AnswersADigestChallenge) {
    RawHttpServer server;
    server.Push(TRawReply::Close(Demand(
        "Digest realm=\"trigger\", nonce=\"dcd98b7102dd2f0e\", qop=\"auth\", algorithm=MD5")));
    server.Push(TRawReply::Close(OkResponse("<granted/>")));
    TScriptedCredentials provider({TCredentials{"user", "pass"}});
    THTTPReqResp transport(&provider);
    std::string response;
    Prepared(transport, server).Execute(kEnvelope, response);

    EXPECT_EQ(response, "<granted/>");
    ASSERT_EQ(provider.asked.size(), 1u);
    EXPECT_EQ(provider.asked[0].Scheme, "Digest");
    const auto resent = server.WaitForRequest(1);
    ASSERT_TRUE(resent.has_value());
    // The leading line break ties the match to the start of a header line, so that a
    // Proxy-Authorization field could not be taken for this one.
    const auto authorization = resent->find("\r\nAuthorization: Digest username=\"user\"");
    ASSERT_NE(authorization, std::string::npos) << *resent;
    // Adding 2 steps over that line break; the text then runs up to the next one, which leaves the
    // single header line without its ending.
    const std::string line = resent->substr(
        authorization + 2, resent->find("\r\n", authorization + 2) - authorization - 2);
    EXPECT_NE(line.find("realm=\"trigger\""), std::string::npos) << line;
    EXPECT_NE(line.find("nonce=\"dcd98b7102dd2f0e\""), std::string::npos) << line;
    EXPECT_NE(line.find("uri=\"/soap\""), std::string::npos) << line;
    // Digest sends a hash made from the password, so the password itself must not appear in the
    // line.
    EXPECT_EQ(line.find("pass"), std::string::npos) << line;
    // The resend must end with the complete envelope, so the body is not lost or cut short when
    // the credentials are added.
    EXPECT_EQ(resent->substr(resent->size() - kEnvelope.size()), kEnvelope);
}

// The raw server plays the proxy here. Names under .invalid do not resolve, so the exchange can
// succeed only if the transport hands the request to the proxy and leaves the service's name to
// it.
TEST(HTTPReqRespAuth, AnswersAProxyDemandWithProxyCredentials) {
    RawHttpServer proxy;
    proxy.Push(TRawReply::Close(HttpResponse("HTTP/1.1 407 Proxy Authentication Required",
                                             {"Proxy-Authenticate: Basic realm=\"gate\""}, "")));
    proxy.Push(TRawReply::Close(OkResponse("<through/>")));
    TScriptedCredentials provider({TCredentials{"user", "pass"}});
    THTTPReqResp transport(&provider);
    transport.Connection.Proxy = proxy.Url("");
    transport.SetURL("http://service.invalid/soap");
    transport.SetSOAPAction(kAction);
    std::string response;
    transport.Execute(kEnvelope, response);

    EXPECT_EQ(response, "<through/>");
    ASSERT_EQ(provider.asked.size(), 1u);
    EXPECT_TRUE(provider.asked[0].ForProxy);
    // Even for a proxy's demand, Host names the service being called; the proxy is given
    // separately in the Proxy field.
    EXPECT_EQ(provider.asked[0].Host, "service.invalid");
    EXPECT_EQ(provider.asked[0].Realm, "gate");
    EXPECT_EQ(provider.asked[0].Proxy, proxy.Url(""));
    ASSERT_EQ(provider.worked.size(), 1u) << "the proxy took the answer";
    EXPECT_TRUE(provider.worked[0].ForProxy);
    const auto resent = proxy.WaitForRequest(1);
    ASSERT_TRUE(resent.has_value());
    // A request to a proxy names the full address in its first line, where one sent straight to a
    // server would have just the path.
    EXPECT_EQ(resent->rfind("POST http://service.invalid/soap HTTP/1.1\r\n", 0), 0u) << *resent;
    EXPECT_NE(resent->find("\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos)
        << *resent;
    // What the user gave for the proxy must travel in Proxy-Authorization alone, since an
    // Authorization field would be meant for the service.
    EXPECT_EQ(resent->find("\r\nAuthorization:"), std::string::npos) << *resent;
}

// The window keeps proxy credentials for the proxy they were given to: one named by the
// environment is that proxy as much as one given by setting.
TEST(HTTPReqRespAuth, AProxyDemandNamesTheProxyTheEnvironmentGave) {
    RawHttpServer proxy;
    proxy.Push(TRawReply::Close(HttpResponse("HTTP/1.1 407 Proxy Authentication Required",
                                             {"Proxy-Authenticate: Basic realm=\"gate\""}, "")));
    proxy.Push(TRawReply::Close(OkResponse("<through/>")));
    const std::string proxyUrl = proxy.Url("");
    // The transport is given a pointer to this object, and the lookup refers to proxyUrl by
    // reference, so both must outlive the call to Execute.
    const TSystemProxySources environment{
        .Environment = [&proxyUrl](const char* name) -> std::optional<std::string> {
            // The lower-case http_proxy is the one variable that appears to be set; other names
            // are reported as missing, so the real environment of the machine running the test
            // plays no part through this lookup.
            if (std::string_view(name) == "http_proxy") return proxyUrl;
            return std::nullopt;
        }};
    TScriptedCredentials provider({TCredentials{"user", "pass"}});
    THTTPReqResp transport(&provider);
    transport.SystemProxySources = &environment;
    transport.SetURL("http://service.invalid/soap");
    transport.SetSOAPAction(kAction);
    std::string response;
    transport.Execute(kEnvelope, response);

    EXPECT_EQ(response, "<through/>");
    ASSERT_EQ(provider.asked.size(), 1u);
    EXPECT_TRUE(provider.asked[0].ForProxy);
    EXPECT_EQ(provider.asked[0].Proxy, proxyUrl);
}

struct TWorkedCase {
    std::string name;
    std::vector<std::string> replies;  // the server's, in order
    // Taken in order, one for each question; nullopt means that the user cancels.
    std::deque<std::optional<TCredentials>> answers;
    // An index into the questions asked, counted from 0: in "refused, then accepted" it is 1, the
    // second question.
    std::optional<size_t> workedAnswer{};  // which question's answer went through; none: none did
    bool fails = false;                    // the send ends in a failure all the same
};

// The provider hears which answer got past the demand, and of no answer the side refused: it
// may keep the former for the next send and must forget the latter.
TEST(HTTPReqRespAuth, TellsTheProviderWhichAnswerWentThrough) {
    const std::string demand = Demand("Basic realm=\"r\"");
    const std::string forbidden =
        HttpResponse("HTTP/1.1 403 Forbidden", {"Content-Type: text/html"}, "no");
    const TCredentials wrong{"user", "wrong"};
    const TCredentials right{"user", "right"};
    // The 403 case separates an accepted answer from a successful send: the credentials got past
    // the demand, so they count as having worked although the send fails. In the cancelled case
    // the one answer given was refused, so nothing is reported.
    const std::vector<TWorkedCase> cases = {
        {.name = "accepted",
         .replies = {demand, OkResponse()},
         .answers = {right},
         .workedAnswer = 0},
        {.name = "refused, then accepted",
         .replies = {demand, demand, OkResponse()},
         .answers = {wrong, right},
         .workedAnswer = 1},
        {.name = "past the demand, then forbidden",
         .replies = {demand, forbidden},
         .answers = {right},
         .workedAnswer = 0,
         .fails = true},
        {.name = "refused, then cancelled",
         .replies = {demand, demand},
         .answers = {wrong, std::nullopt},
         .fails = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server;
        for (const std::string& reply : c.replies) server.Push(TRawReply::Close(reply));
        TScriptedCredentials provider(c.answers);
        THTTPReqResp transport(&provider);
        std::string response;
        bool failed = false;
        try {
            Prepared(transport, server).Execute(kEnvelope, response);
        } catch (const Exception&) {
            // The 403 and the cancel are both noted simply as a failure; which exception they
            // raise is left to the other tests.
            failed = true;
        }
        EXPECT_EQ(failed, c.fails);
        for (size_t i = 0; i < provider.asked.size(); ++i) {
            SCOPED_TRACE("question " + std::to_string(i));
            EXPECT_EQ(provider.asked[i].AddressScheme, "http");
            EXPECT_EQ(provider.asked[i].Port, server.Port());
            // Within one exchange the first question follows no refusal, while each later one is
            // asked because the answer before it was turned down.
            EXPECT_EQ(provider.asked[i].Refused, i > 0);
        }
        // At most one answer may be reported for an exchange. Being an assertion that ends the
        // test, it also guards the access to worked[0] below.
        ASSERT_EQ(provider.worked.size(), c.workedAnswer ? 1u : 0u);
        if (c.workedAnswer) {
            // Refused identifies the question: it is false for question 0 and true for question 1.
            // Reporting the wrong answer in "refused, then accepted" would therefore give false
            // where true is expected.
            EXPECT_EQ(provider.worked[0].Refused, provider.asked.at(*c.workedAnswer).Refused);
            EXPECT_EQ(provider.worked[0].Realm, "r");
        }
    }
}

// The first Execute takes two replies, the demand and the acceptance, and the second takes the
// third. The same transport is used for both, and the replies leave the connection open, so
// neither may carry the credentials over.
TEST(HTTPReqRespAuth, CredentialsServeOneExchangeOnly) {
    RawHttpServer server;
    server.Push(TRawReply::KeepOpen(Demand("Basic realm=\"r\"")));
    server.Push(TRawReply::KeepOpen(OkResponse()));
    server.Push(TRawReply::KeepOpen(OkResponse()));
    TScriptedCredentials provider({TCredentials{"user", "pass"}});
    THTTPReqResp transport(&provider);
    Prepared(transport, server);
    std::string first;
    transport.Execute(kEnvelope, first);
    std::string second;
    transport.Execute(kEnvelope, second);
    // Request 2 is the second exchange's first one, after requests 0 and 1 of the first exchange.
    // The comparison is with a request that has no Authorization field, so credentials remembered
    // by the transport would fail it.
    EXPECT_EQ(server.WaitForRequest(2), ExpectedRequest("/soap", server.Port(), kEnvelope));
}

}  // namespace
