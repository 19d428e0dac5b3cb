// HTTPS: the server certificate is verified in full (chain, host name, dates) and a certificate
// that fails any check ends the exchange as a failure of the connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RawHttpServer.h"
#include "TestCertificates.h"
#include "TransportTestData.h"
#include "common/Exceptions.h"
#include "transport/HTTPReqResp.h"

using testsupport::RawHttpServer;
using testsupport::TestCertificates;
using testsupport::TRawReply;
using testsupport::TTlsFiles;
using namespace transporttest;

namespace {

TEST(HTTPReqRespTls, ExchangesWithATrustedServer) {
    RawHttpServer server(TestCertificates().trusted);
    server.Push(TRawReply::Close(OkResponse("<secure/>")));
    THTTPReqResp transport;
    transport.Connection.CAFile = TestCertificates().caFile;
    transport.SetURL(server.Url("/soap"));
    transport.SetSOAPAction(kAction);
    std::string response;
    transport.Execute(kEnvelope, response);
    EXPECT_EQ(response, "<secure/>");
    EXPECT_EQ(server.WaitForRequest(0), ExpectedRequest("/soap", server.Port(), kEnvelope));
}

struct TRejectedCase {
    std::string name;
    TTlsFiles certificate;
    bool ownAuthority;   // false: only the system's trust store
    std::string reason;  // part of libcurl's description that names the check that failed
};

TEST(HTTPReqRespTls, RejectsACertificateThatFailsVerification) {
    const auto& certificates = TestCertificates();
    const std::vector<TRejectedCase> cases = {
        {"self-signed", certificates.selfSigned, true, "self-signed certificate"},
        {"wrong host", certificates.wrongHost, true, "no alternative certificate subject name"},
        {"expired", certificates.expired, true, "certificate has expired"},
        {"unknown authority", certificates.trusted, false, "unable to get local issuer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server(c.certificate);
        server.Push(TRawReply::Close(OkResponse()));
        THTTPReqResp transport;
        if (c.ownAuthority) transport.Connection.CAFile = certificates.caFile;
        transport.SetURL(server.Url("/soap"));
        transport.SetSOAPAction(kAction);
        std::string response;
        try {
            transport.Execute(kEnvelope, response);
            FAIL() << "no exception";
        } catch (const ESOAPHTTPException& e) {
            const std::string tail = " - URL:" + server.Url("/soap") + " - SOAPAction:" + kAction;
            ASSERT_GT(e.Message().size(), tail.size());
            EXPECT_EQ(e.Message().substr(e.Message().size() - tail.size()), tail);
            EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
            EXPECT_EQ(e.StatusCode(), 0);
        }
        EXPECT_EQ(server.RequestCount(), 0u);
    }
}

}  // namespace
