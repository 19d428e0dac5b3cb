// Transports share libcurl handles across sends; these tests hold them to the rule that nothing
// of one send reaches the next: no connection, no setting, no credentials, no TLS session. Within
// one transport, a reconnect resumes the TLS session of the connection before.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "RawHttpServer.h"
#include "TestCertificates.h"
#include "TransportTestData.h"
#include "common/Credentials.h"
#include "common/Exceptions.h"
#include "transport/CurlHandlePool.h"
#include "transport/HTTPReqResp.h"

using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TestCertificates;
using testsupport::TRawReply;
using namespace transporttest;

namespace {

class TOneAnswer : public ICredentialsProvider {
  public:
    std::optional<TCredentials> AskCredentials(const TCredentialsQuestion&) override {
        return TCredentials{"user", "pass"};
    }
};

// An answer after which the service closes the connection, so that libcurl never reuses it.
std::string ClosingOkResponse() {
    return HttpResponse("HTTP/1.1 200 OK", {"Connection: close", "Content-Type: text/xml"},
                        "<ok/>");
}

std::unique_ptr<THTTPReqResp> TransportFor(const RawHttpServer& server,
                                           ICredentialsProvider* credentials = nullptr) {
    auto transport = std::make_unique<THTTPReqResp>(credentials);
    transport->SetURL(server.Url("/soap"));
    transport->SetSOAPAction(kAction);
    return transport;
}

TEST(CurlHandlePool, AConnectionKeptOpenByTheServerClosesWithItsTransport) {
    RawHttpServer server;
    server.Push(TRawReply::KeepOpen(OkResponse()));
    server.Push(TRawReply::KeepOpen(OkResponse()));
    auto transport = TransportFor(server);
    std::string response;
    transport->Execute(kEnvelope, response);
    ASSERT_TRUE(server.WaitForRequest(0).has_value());
    EXPECT_FALSE(server.WaitForOpenConnectionsAtMost(0, std::chrono::seconds(0)));

    transport.reset();
    EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(0));

    // The next transport connects anew.
    std::string next;
    TransportFor(server)->Execute(kEnvelope, next);
    EXPECT_EQ(server.WaitForRequest(1), ExpectedRequest("/soap", server.Port(), kEnvelope));
    EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST(CurlHandlePool, SettingTheAddressAgainClosesTheKeptConnection) {
    RawHttpServer server;
    server.Push(TRawReply::KeepOpen(OkResponse()));
    auto transport = TransportFor(server);
    std::string response;
    transport->Execute(kEnvelope, response);
    ASSERT_TRUE(server.WaitForRequest(0).has_value());
    transport->SetURL(server.Url("/other"));
    EXPECT_TRUE(server.WaitForOpenConnectionsAtMost(0));
}

TEST(CurlHandlePool, TheNextTransportSendsTheDefaultRequestWhateverTheLastOneDid) {
    RawHttpServer server;
    TOneAnswer provider;
    // The first send: other settings, credentials given, then a failure before they are
    // forgotten.
    server.Push(TRawReply::Close(
        HttpResponse("HTTP/1.1 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"r\""}, "no")));
    server.Push(TRawReply::Close(HttpResponse("HTTP/1.1 404 Not Found", {}, "gone")));
    {
        auto transport = TransportFor(server, &provider);
        transport->Agent = "Other Agent";
        transport->UseUTF8InHeader = false;
        transport->InvokeOptions = soNoSOAPActionHeader;
        std::string response;
        EXPECT_THROW(transport->Execute(kEnvelope, response), ESOAPHTTPException);
        const auto resent = server.WaitForRequest(1);
        ASSERT_TRUE(resent.has_value());
        EXPECT_NE(resent->find("Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
        EXPECT_NE(resent->find("User-Agent: Other Agent\r\n"), std::string::npos);
    }
    // Sends in a row, each through a transport of its own, as the window makes them.
    for (std::size_t send = 0; send < 3; ++send) {
        SCOPED_TRACE(send);
        server.Push(TRawReply::Close(OkResponse()));
        std::string response;
        TransportFor(server)->Execute(kEnvelope, response);
        EXPECT_EQ(response, "<ok/>");
        EXPECT_EQ(server.WaitForRequest(2 + send),
                  ExpectedRequest("/soap", server.Port(), kEnvelope));
    }
}

TEST(CurlHandlePool, ALeaseCountsTheSocketsLibcurlHoldsOpen) {
    for (const bool keepOpen : {true, false}) {
        SCOPED_TRACE(keepOpen ? "kept open" : "closed by the server");
        RawHttpServer server;
        const std::string reply = keepOpen ? OkResponse() : ClosingOkResponse();
        server.Push(keepOpen ? TRawReply::KeepOpen(reply) : TRawReply::Close(reply));
        CURLcode failure = CURLE_OK;
        TTlsSessionCache sessions;
        const std::unique_ptr<TCurlLease> lease = TCurlLease::Open(sessions, failure);
        ASSERT_TRUE(lease) << curl_easy_strerror(failure);
        CURL* curl = lease->Handle();
        const std::string url = server.Url("/");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION,
            +[](char*, size_t size, size_t count, void*) { return size * count; });
        EXPECT_EQ(lease->OpenSockets(), 0);
        ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
        EXPECT_EQ(lease->OpenSockets(), keepOpen ? 1 : 0);
    }
}

// A lease owns what libcurl reads through its handle without a copy: the header list in force
// goes out (the one it replaced is gone), the error buffer holds libcurl's own text, and once the
// lease has gone its handle keeps neither.
TEST(CurlHandlePool, ALeaseOwnsTheHeaderListAndErrorBufferOfItsHandle) {
    RawHttpServer server;
    server.Push(TRawReply::Close(ClosingOkResponse()));
    server.Push(TRawReply::CloseSilently());
    server.Push(TRawReply::Close(ClosingOkResponse()));
    const std::string url = server.Url("/");
    const auto perform = [&url](const TCurlLease& lease) {
        curl_easy_setopt(lease.Handle(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(
            lease.Handle(), CURLOPT_WRITEFUNCTION,
            +[](char*, size_t size, size_t count, void*) { return size * count; });
        return curl_easy_perform(lease.Handle());
    };
    TTlsSessionCache sessions;
    CURLcode failure = CURLE_OK;
    CURL* handle = nullptr;
    {
        const std::unique_ptr<TCurlLease> lease = TCurlLease::Open(sessions, failure);
        ASSERT_TRUE(lease) << curl_easy_strerror(failure);
        handle = lease->Handle();
        for (const char* line : {"X-Replaced: 1", "X-Kept: 2"}) {
            TCurlHeaders headers;
            AppendHeader(headers, line);
            ASSERT_EQ(lease->UseHeaders(std::move(headers)), CURLE_OK);
        }
        ASSERT_EQ(perform(*lease), CURLE_OK);
        const auto request = server.WaitForRequest(0);
        ASSERT_TRUE(request.has_value());
        EXPECT_NE(request->find("\r\nX-Kept: 2\r\n"), std::string::npos) << *request;
        EXPECT_EQ(request->find("X-Replaced"), std::string::npos) << *request;

        EXPECT_EQ(perform(*lease), CURLE_GOT_NOTHING);
        EXPECT_STREQ(lease->ErrorText(), "Empty reply from server");
    }
    const std::unique_ptr<TCurlLease> next = TCurlLease::Open(sessions, failure);
    ASSERT_TRUE(next) << curl_easy_strerror(failure);
    // The pool hands out the handle it was just given back.
    ASSERT_EQ(next->Handle(), handle);
    EXPECT_STREQ(next->ErrorText(), "");
    ASSERT_EQ(perform(*next), CURLE_OK);
    const auto request = server.WaitForRequest(2);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->find("X-Kept"), std::string::npos) << *request;
}

// The connections a transport makes over TLS, one exchange each: the service closes each after
// its answer, or refuses the second exchange, which closes the connection on the client's side.
TEST(CurlHandlePool, AReconnectResumesTheTlsSessionOfTheTransportAndOfNoOther) {
    const auto& certificates = TestCertificates();
    for (const bool refuseOne : {false, true}) {
        SCOPED_TRACE(refuseOne ? "after a refused exchange" : "after the service closed");
        RawHttpServer server(certificates.trusted);
        const std::string closing = ClosingOkResponse();
        server.Push(TRawReply::Close(closing));
        server.Push(refuseOne
                        ? TRawReply::KeepOpen(HttpResponse("HTTP/1.1 404 Not Found", {}, "gone"))
                        : TRawReply::Close(closing));
        server.Push(TRawReply::Close(closing));
        server.Push(TRawReply::Close(closing));
        const auto transport = TransportFor(server);
        transport->Connection.CAFile = certificates.caFile;
        for (int exchange = 0; exchange < 3; ++exchange) {
            std::string response;
            if (refuseOne && exchange == 1) {
                EXPECT_THROW(transport->Execute(kEnvelope, response), ESOAPHTTPException);
            } else {
                transport->Execute(kEnvelope, response);
                EXPECT_EQ(response, "<ok/>");
            }
        }
        EXPECT_EQ(server.ConnectionCount(), 3u);
        EXPECT_EQ(server.ResumedConnectionCount(), 2u);

        // The next transport starts with a full handshake, on whichever handle it gets.
        const auto next = TransportFor(server);
        next->Connection.CAFile = certificates.caFile;
        std::string response;
        next->Execute(kEnvelope, response);
        EXPECT_EQ(server.ConnectionCount(), 4u);
        EXPECT_EQ(server.ResumedConnectionCount(), 2u);
    }
}

}  // namespace
