// What the transport tells of an https connection: the TLS version and cipher, the service's
// certificate and the client certificate offered, in the details and in the trace, read from the
// connection for every exchange, a kept or resumed one too.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "RawHttpServer.h"
#include "TestCertificates.h"
#include "TransportTestData.h"
#include "common/SendControl.h"
#include "transport/HTTPReqResp.h"

using testsupport::RawHttpServer;
using testsupport::TestCertificates;
using testsupport::TRawReply;
using testsupport::TTlsFiles;
using namespace transporttest;

namespace {

class TRecordingTrace : public ISendTrace {
  public:
    void Trace(TKind kind, std::string_view line) override {
        if (kind == TKind::Info) lines.emplace_back(line);
    }
    std::vector<std::string> lines;
};

TTlsFiles DemandingClientCertificate() {
    TTlsFiles files = TestCertificates().trusted;
    files.clientAuthority = TestCertificates().caFile;
    return files;
}

TConnectionOptions WithClientCertificate() {
    const auto& files = TestCertificates();
    return {.CAFile = files.caFile,
            .ClientCertificate = files.client.certificate,
            .ClientKey = files.client.key};
}

struct TSessionCase {
    std::string name;
    TTlsFiles server;
    TConnectionOptions options;
    std::string clientSubject = {};
    bool clientCertificateSent = false;
};

TEST(HTTPReqRespTlsSession, TheDetailsTellTheSessionOfTheConnection) {
    const auto& files = TestCertificates();
    const std::vector<TSessionCase> cases = {
        {.name = "service certificate only",
         .server = files.trusted,
         .options = {.CAFile = files.caFile}},
        {.name = "client certificate demanded and offered",
         .server = DemandingClientCertificate(),
         .options = WithClientCertificate(),
         .clientSubject = "CN=Quorvane Test Client",
         .clientCertificateSent = true},
        {.name = "client certificate never asked for",
         .server = files.trusted,
         .options = WithClientCertificate(),
         .clientSubject = "CN=Quorvane Test Client"},
        {.name = "PKCS#12 offered",
         .server = DemandingClientCertificate(),
         .options = {.CAFile = files.caFile,
                     .ClientCertificate = files.clientP12,
                     .Passphrase = testsupport::kClientPassphrase},
         .clientSubject = "CN=Quorvane Test Client",
         .clientCertificateSent = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server(c.server);
        server.Push(TRawReply::Close(OkResponse()));
        TSendControl control;
        THTTPReqResp transport(nullptr, &control);
        transport.Connection = c.options;
        transport.SetURL(server.Url("/soap"));
        std::string response;
        const auto before = std::chrono::system_clock::now();
        transport.Execute(kEnvelope, response);

        const std::optional<TTlsDetails>& tls = control.Details().Tls;
        ASSERT_TRUE(tls.has_value());
        EXPECT_EQ(tls->Version.rfind("TLSv1.", 0), 0u) << tls->Version;
        // Which cipher depends on OpenSSL's choice; that one was named is what counts.
        EXPECT_FALSE(tls->Cipher.empty());
        EXPECT_EQ(tls->ServerSubject, "CN=localhost");
        EXPECT_EQ(tls->ServerIssuer, "CN=Quorvane Test CA");
        // The service's certificate ends about ten years after the test run began.
        ASSERT_TRUE(tls->ServerExpiry.has_value());
        EXPECT_GT(*tls->ServerExpiry, before + std::chrono::days(3640));
        EXPECT_LT(*tls->ServerExpiry, before + std::chrono::days(3660));
        EXPECT_GE(tls->ReadAt, before);
        EXPECT_EQ(tls->ClientSubject, c.clientSubject);
        EXPECT_EQ(tls->ClientCertificateSent, c.clientCertificateSent);
    }
}

// libcurl hands out the session only while a transfer runs on its connection: a later exchange
// on the kept connection, or on a new one that resumed the session, must still find it all.
TEST(HTTPReqRespTlsSession, AKeptOrResumedConnectionStillTellsItsSession) {
    struct TCase {
        std::string name;
        TRawReply firstReply;
        std::size_t connections;
        std::size_t resumed;  // connections that resumed the first one's session
    };
    const std::vector<TCase> cases = {
        {"kept connection", TRawReply::KeepOpen(OkResponse()), 1, 0},
        {"resumed session",
         TRawReply::Close(testsupport::HttpResponse(
             "HTTP/1.1 200 OK", {"Connection: close", "Content-Type: text/xml"}, "<ok/>")),
         2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server(DemandingClientCertificate());
        server.Push(c.firstReply);
        server.Push(TRawReply::Close(OkResponse()));
        TSendControl control;
        TRecordingTrace trace;
        control.SetTrace(&trace);
        THTTPReqResp transport(nullptr, &control);
        transport.Connection = WithClientCertificate();
        transport.SetURL(server.Url("/soap"));
        std::string response;
        transport.Execute(kEnvelope, response);
        control.Details() = TSendDetails();
        trace.lines.clear();
        transport.Execute(kEnvelope, response);

        EXPECT_EQ(server.ConnectionCount(), c.connections);
        EXPECT_EQ(server.ResumedConnectionCount(), c.resumed);
        const std::optional<TTlsDetails>& tls = control.Details().Tls;
        ASSERT_TRUE(tls.has_value());
        EXPECT_FALSE(tls->Version.empty());
        EXPECT_EQ(tls->ServerSubject, "CN=localhost");
        EXPECT_TRUE(tls->ServerExpiry.has_value());
        EXPECT_EQ(tls->ClientSubject, "CN=Quorvane Test Client");
        EXPECT_TRUE(tls->ClientCertificateSent);
        // The second exchange traces the session it ran on as the first did.
        std::string traced;
        for (const std::string& line : trace.lines) traced += "\n  " + line;
        EXPECT_NE(traced.find("\n  Client certificate offered: CN=Quorvane Test Client"),
                  std::string::npos)
            << traced;
    }
}

TEST(HTTPReqRespTlsSession, PlainHttpHasNoSession) {
    RawHttpServer server;
    server.Push(TRawReply::Close(OkResponse()));
    TSendControl control;
    TRecordingTrace trace;
    control.SetTrace(&trace);
    THTTPReqResp transport(nullptr, &control);
    transport.SetURL(server.Url("/soap"));
    std::string response;
    transport.Execute(kEnvelope, response);
    EXPECT_FALSE(control.Details().Tls.has_value());
    for (const std::string& line : trace.lines) {
        EXPECT_EQ(line.rfind("TLS", 0), std::string::npos) << line;
    }
}

}  // namespace
