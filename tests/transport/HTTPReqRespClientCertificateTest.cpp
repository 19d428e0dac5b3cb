// Client certificates: a service that demands one gets the one configured, in each form a user
// may hold it; a file that cannot serve fails the send before it connects, naming the file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RawHttpServer.h"
#include "TempFolder.h"
#include "TestCertificates.h"
#include "TransportTestData.h"
#include "common/Exceptions.h"
#include "transport/HTTPReqResp.h"

using ::TTempFolder;
using testsupport::kClientPassphrase;
using testsupport::RawHttpServer;
using testsupport::TestCertificates;
using testsupport::TRawReply;
using testsupport::TTlsFiles;
using namespace transporttest;

namespace {

// The server demands a certificate issued by the test authority.
TTlsFiles DemandingClientCertificate() {
    TTlsFiles files = TestCertificates().trusted;
    files.clientAuthority = TestCertificates().caFile;
    return files;
}

// The outcome of one send: the failure's message, none when it succeeded.
std::optional<std::string> SendWith(RawHttpServer& server, const TConnectionOptions& options) {
    THTTPReqResp transport;
    transport.Connection = options;
    transport.SetURL(server.Url("/soap"));
    transport.SetSOAPAction(kAction);
    std::string response;
    try {
        transport.Execute(kEnvelope, response);
    } catch (const ESOAPHTTPException& e) {
        return e.Message();
    }
    EXPECT_EQ(response, "<ok/>");
    return std::nullopt;
}

struct TAcceptedCase {
    std::string name;
    std::string certificate = {};
    std::string key = {};
    std::string passphrase = {};
    TCertificateType type = TCertificateType::Detect;
};

TEST(HTTPReqRespClientCertificate, OffersTheCertificateInEachForm) {
    const auto& files = TestCertificates();
    const std::vector<TAcceptedCase> cases = {
        {.name = "PEM with a key file",
         .certificate = files.client.certificate,
         .key = files.client.key},
        {.name = "PEM with its key in it", .certificate = files.clientCombined},
        {.name = "PEM with an encrypted key",
         .certificate = files.client.certificate,
         .key = files.clientEncryptedKey,
         .passphrase = kClientPassphrase},
        {.name = "PKCS#12 told by content",
         .certificate = files.clientP12,
         .passphrase = kClientPassphrase},
        {.name = "PKCS#12 named so",
         .certificate = files.clientP12,
         .passphrase = kClientPassphrase,
         .type = TCertificateType::P12},
        {.name = "PKCS#12 without a passphrase", .certificate = files.clientP12WithoutPassphrase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server(DemandingClientCertificate());
        server.Push(TRawReply::Close(OkResponse()));
        const TConnectionOptions options{.CAFile = files.caFile,
                                         .ClientCertificate = c.certificate,
                                         .ClientCertificateType = c.type,
                                         .ClientKey = c.key,
                                         .Passphrase = c.passphrase};
        EXPECT_EQ(SendWith(server, options), std::nullopt);
        EXPECT_EQ(server.RequestCount(), 1u);
    }
}

// The service refuses the handshake: the request never reaches it.
TEST(HTTPReqRespClientCertificate, WithoutAnAcceptedCertificateTheServiceRefuses) {
    const auto& files = TestCertificates();
    const std::vector<TAcceptedCase> cases = {
        {.name = "none"},
        {.name = "from another authority",
         .certificate = files.stranger.certificate,
         .key = files.stranger.key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server(DemandingClientCertificate());
        server.Push(TRawReply::Close(OkResponse()));
        const TConnectionOptions options{
            .CAFile = files.caFile, .ClientCertificate = c.certificate, .ClientKey = c.key};
        EXPECT_NE(SendWith(server, options), std::nullopt);
        EXPECT_EQ(server.RequestCount(), 0u);
    }
}

struct TUnusableCase {
    std::string name;
    TConnectionOptions options;
    std::string message;  // the whole message
};

TEST(HTTPReqRespClientCertificate, AFileThatCannotServeFailsBeforeConnecting) {
    const auto& files = TestCertificates();
    TTempFolder folder("quorvane-tls-files");
    const std::string missing = folder.File("missing.pem");
    const std::string notPem = folder.Write("notes.txt", "no certificate here\n");
    const std::string empty = folder.Write("empty.pem", "");
    const std::string huge = folder.Write("huge.pem", std::string((16 << 20) + 1, '\n'));
    const std::vector<TUnusableCase> cases = {
        {"CA file missing",
         {.CAFile = missing},
         "Cannot read the CA file \"" + missing + "\": No such file or directory"},
        {"CA file a folder",
         {.CAFile = folder.Path().string()},
         "Cannot read the CA file \"" + folder.Path().string() + "\": Is a directory"},
        {"CA file without a certificate",
         {.CAFile = files.client.key},
         "The CA file \"" + files.client.key + "\" holds no PEM certificate"},
        {"CA file beyond any bundle",
         {.CAFile = huge},
         "The CA file \"" + huge + "\" is larger than 16 MiB"},
        {"certificate missing",
         {.ClientCertificate = missing},
         "Cannot read the client certificate \"" + missing + "\": No such file or directory"},
        {"certificate empty",
         {.ClientCertificate = empty},
         "The client certificate \"" + empty + "\" is empty"},
        {"certificate of another form",
         {.ClientCertificate = notPem},
         "The client certificate \"" + notPem + "\" is neither PEM nor PKCS#12"},
        {"PEM certificate without its key",
         {.ClientCertificate = files.client.certificate},
         "The client certificate \"" + files.client.certificate + "\" holds no PEM private key"},
        {"key file missing",
         {.ClientCertificate = files.client.certificate, .ClientKey = missing},
         "Cannot read the client key \"" + missing + "\": No such file or directory"},
        {"key of another certificate",
         {.ClientCertificate = files.client.certificate, .ClientKey = files.stranger.key},
         "The key in the client key \"" + files.stranger.key +
             "\" does not belong to the client certificate \"" + files.client.certificate + "\""},
        {"encrypted key without a passphrase",
         {.ClientCertificate = files.client.certificate, .ClientKey = files.clientEncryptedKey},
         "The client key \"" + files.clientEncryptedKey + "\" needs a passphrase"},
        {"encrypted key, wrong passphrase",
         {.ClientCertificate = files.client.certificate,
          .ClientKey = files.clientEncryptedKey,
          .Passphrase = "wrong"},
         "The passphrase does not open the client key \"" + files.clientEncryptedKey + "\""},
        {"PKCS#12 without a passphrase",
         {.ClientCertificate = files.clientP12},
         "The client certificate \"" + files.clientP12 + "\" needs a passphrase"},
        {"PKCS#12, wrong passphrase",
         {.ClientCertificate = files.clientP12, .Passphrase = "wrong"},
         "The passphrase does not open the client certificate \"" + files.clientP12 + "\""},
        {"PKCS#12 named PEM",
         {.ClientCertificate = files.clientP12, .ClientCertificateType = TCertificateType::PEM},
         "The client certificate \"" + files.clientP12 + "\" holds no PEM certificate"},
        {"PEM named PKCS#12",
         {.ClientCertificate = files.clientCombined,
          .ClientCertificateType = TCertificateType::P12},
         "The client certificate \"" + files.clientCombined + "\" is no PKCS#12 file"},
        {"key without a certificate",
         {.ClientKey = files.client.key},
         "The client key \"" + files.client.key + "\" is given without a certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server(DemandingClientCertificate());
        server.Push(TRawReply::Close(OkResponse()));
        TConnectionOptions options = c.options;
        if (options.CAFile.empty()) options.CAFile = files.caFile;
        EXPECT_EQ(SendWith(server, options), c.message);
        EXPECT_EQ(server.ConnectionCount(), 0u);
    }
}

}  // namespace
