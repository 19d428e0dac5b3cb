// Authentication demands: the user is asked through the credentials provider and the same body
// goes out again with what the user gave, until it is accepted or the user cancels.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "RawHttpServer.h"
#include "TransportTestData.h"
#include "common/Credentials.h"
#include "common/Exceptions.h"
#include "transport/HTTPReqResp.h"

using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TRawReply;
using namespace transporttest;

namespace {

struct TAsked {
    std::string address;
    std::string realm;
    bool forProxy;
};

// Answers from a script and records every question.
class TScriptedProvider : public ICredentialsProvider {
  public:
    explicit TScriptedProvider(std::deque<std::optional<TCredentials>> answers)
        : answers_(std::move(answers)) {}

    std::optional<TCredentials> AskCredentials(const std::string& address, const std::string& realm,
                                               bool forProxy) override {
        asked.push_back({address, realm, forProxy});
        if (answers_.empty()) return std::nullopt;
        auto answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

    std::vector<TAsked> asked;

  private:
    std::deque<std::optional<TCredentials>> answers_;
};

std::string Demand(const std::string& challenge) {
    return HttpResponse("HTTP/1.1 401 Unauthorized",
                        {"WWW-Authenticate: " + challenge, "Content-Type: text/html"},
                        "<html>denied</html>");
}

THTTPReqResp& Prepared(THTTPReqResp& transport, const RawHttpServer& server) {
    transport.SetURL(server.Url("/soap"));
    transport.SetSOAPAction(kAction);
    return transport;
}

// "user:pass" and "user:right" in base64.
const std::string kUserPass = "Authorization: Basic dXNlcjpwYXNz\r\n";
const std::string kUserRight = "Authorization: Basic dXNlcjpyaWdodA==\r\n";

TEST(HTTPReqRespAuth, SendsTheSameBodyAgainWithBasicCredentials) {
    // The demand may leave the connection open for the resend or close it.
    for (const bool keepOpen : {true, false}) {
        SCOPED_TRACE(keepOpen ? "kept open" : "closed");
        RawHttpServer server;
        const std::string demand = Demand("Basic realm=\"trigger\"");
        server.Push(keepOpen ? TRawReply::KeepOpen(demand) : TRawReply::Close(demand));
        server.Push(TRawReply::Close(OkResponse("<granted/>")));
        TScriptedProvider provider({TCredentials{"user", "pass"}});
        THTTPReqResp transport(&provider);
        std::string response;
        Prepared(transport, server).Execute(kEnvelope, response);

        EXPECT_EQ(response, "<granted/>");
        EXPECT_EQ(server.WaitForRequest(0), ExpectedRequest("/soap", server.Port(), kEnvelope));
        EXPECT_EQ(server.WaitForRequest(1),
                  ExpectedRequest("/soap", server.Port(), kEnvelope, kUserPass));
        ASSERT_EQ(provider.asked.size(), 1u);
        EXPECT_EQ(provider.asked[0].address, server.Url("/soap"));
        EXPECT_EQ(provider.asked[0].realm, "trigger");
        EXPECT_FALSE(provider.asked[0].forProxy);
    }
}

TEST(HTTPReqRespAuth, AsksAgainWhileTheCredentialsAreRefused) {
    RawHttpServer server;
    server.Push(TRawReply::Close(Demand("Basic realm=\"r\"")));
    server.Push(TRawReply::Close(Demand("Basic realm=\"r\"")));
    server.Push(TRawReply::Close(OkResponse("<granted/>")));
    TScriptedProvider provider({TCredentials{"user", "pass"}, TCredentials{"user", "right"}});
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

TEST(HTTPReqRespAuth, CancellingEndsTheExchangeSilently) {
    RawHttpServer server;
    server.Push(TRawReply::Close(Demand("Basic realm=\"r\"")));
    server.Push(TRawReply::Close(Demand("Basic realm=\"r\"")));
    TScriptedProvider provider({TCredentials{"user", "pass"}, std::nullopt});
    THTTPReqResp transport(&provider);
    std::string response;
    EXPECT_THROW(Prepared(transport, server).Execute(kEnvelope, response), EAbort);
    EXPECT_EQ(provider.asked.size(), 2u);
    EXPECT_EQ(server.RequestCount(), 2u);
    EXPECT_EQ(response, "");
}

struct TNoPromptCase {
    std::string name;
    std::string body;
    std::string challenge;
};

// No resend possible: the demand ends as the status failure and the user is never asked.
TEST(HTTPReqRespAuth, ALongBodyOrAnUnknownSchemeEndsAsStatusFailure) {
    const std::vector<TNoPromptCase> cases = {
        {"long body", std::string(THTTPReqResp::kSinglePostLimit + 1, 'x'), "Basic realm=\"r\""},
        {"unknown scheme", kEnvelope, "NTLM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server;
        server.Push(TRawReply::Close(Demand(c.challenge)));
        server.Push(TRawReply::Close(OkResponse()));
        TScriptedProvider provider({TCredentials{"user", "pass"}});
        THTTPReqResp transport(&provider);
        std::string response;
        try {
            Prepared(transport, server).Execute(c.body, response);
            FAIL() << "no exception";
        } catch (const ESOAPHTTPException& e) {
            EXPECT_EQ(e.Message(), "Unauthorized (401) - '" + server.Url("/soap") + "'");
            EXPECT_EQ(e.StatusCode(), 401);
        }
        EXPECT_TRUE(provider.asked.empty());
        EXPECT_EQ(server.RequestCount(), 1u);
    }
}

TEST(HTTPReqRespAuth, AnswersADigestChallenge) {
    RawHttpServer server;
    server.Push(TRawReply::Close(Demand(
        "Digest realm=\"trigger\", nonce=\"dcd98b7102dd2f0e\", qop=\"auth\", algorithm=MD5")));
    server.Push(TRawReply::Close(OkResponse("<granted/>")));
    TScriptedProvider provider({TCredentials{"user", "pass"}});
    THTTPReqResp transport(&provider);
    std::string response;
    Prepared(transport, server).Execute(kEnvelope, response);

    EXPECT_EQ(response, "<granted/>");
    const auto resent = server.WaitForRequest(1);
    ASSERT_TRUE(resent.has_value());
    const auto authorization = resent->find("\r\nAuthorization: Digest username=\"user\"");
    ASSERT_NE(authorization, std::string::npos) << *resent;
    const std::string line = resent->substr(
        authorization + 2, resent->find("\r\n", authorization + 2) - authorization - 2);
    EXPECT_NE(line.find("realm=\"trigger\""), std::string::npos) << line;
    EXPECT_NE(line.find("nonce=\"dcd98b7102dd2f0e\""), std::string::npos) << line;
    EXPECT_NE(line.find("uri=\"/soap\""), std::string::npos) << line;
    EXPECT_EQ(line.find("pass"), std::string::npos) << line;
    EXPECT_EQ(resent->substr(resent->size() - kEnvelope.size()), kEnvelope);
}

TEST(HTTPReqRespAuth, AnswersAProxyDemandWithProxyCredentials) {
    RawHttpServer proxy;
    proxy.Push(TRawReply::Close(HttpResponse("HTTP/1.1 407 Proxy Authentication Required",
                                             {"Proxy-Authenticate: Basic realm=\"gate\""}, "")));
    proxy.Push(TRawReply::Close(OkResponse("<through/>")));
    TScriptedProvider provider({TCredentials{"user", "pass"}});
    THTTPReqResp transport(&provider);
    transport.Proxy = proxy.Url("");
    transport.SetURL("http://service.invalid/soap");
    transport.SetSOAPAction(kAction);
    std::string response;
    transport.Execute(kEnvelope, response);

    EXPECT_EQ(response, "<through/>");
    ASSERT_EQ(provider.asked.size(), 1u);
    EXPECT_TRUE(provider.asked[0].forProxy);
    EXPECT_EQ(provider.asked[0].realm, "gate");
    const auto resent = proxy.WaitForRequest(1);
    ASSERT_TRUE(resent.has_value());
    EXPECT_EQ(resent->rfind("POST http://service.invalid/soap HTTP/1.1\r\n", 0), 0u) << *resent;
    EXPECT_NE(resent->find("\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos)
        << *resent;
    EXPECT_EQ(resent->find("\r\nAuthorization:"), std::string::npos) << *resent;
}

TEST(HTTPReqRespAuth, CredentialsServeOneExchangeOnly) {
    RawHttpServer server;
    server.Push(TRawReply::KeepOpen(Demand("Basic realm=\"r\"")));
    server.Push(TRawReply::KeepOpen(OkResponse()));
    server.Push(TRawReply::KeepOpen(OkResponse()));
    TScriptedProvider provider({TCredentials{"user", "pass"}});
    THTTPReqResp transport(&provider);
    Prepared(transport, server);
    std::string first;
    transport.Execute(kEnvelope, first);
    std::string second;
    transport.Execute(kEnvelope, second);
    EXPECT_EQ(server.WaitForRequest(2), ExpectedRequest("/soap", server.Port(), kEnvelope));
}

}  // namespace
