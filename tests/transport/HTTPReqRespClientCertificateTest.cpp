// Client certificates: a service that demands one gets the one configured, in each form a user
// may hold it; a file that cannot serve fails the send before it connects, naming the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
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
    // This is a copy, so the demand for a client certificate stays with the returned value and
    // does not reach the shared test certificates.
    TTlsFiles files = TestCertificates().trusted;
    // The same authority file serves both directions: the server checks the client against it
    // here, and the tests hand it to the client as CAFile to check the server.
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
        // Only ESOAPHTTPException is turned into an outcome. Any other exception passes through to
        // the caller and fails the test there.
        transport.Execute(kEnvelope, response);
    } catch (const ESOAPHTTPException& e) {
        // The message goes back uncut, because the tests for unusable files compare it in full.
        return e.Message();
    }
    // EXPECT_EQ does not leave the function: a wrong body marks the test as failed, yet the send
    // still counts as succeeded for the caller.
    EXPECT_EQ(response, "<ok/>");
    return std::nullopt;
}

// One way of holding a certificate. Members a row leaves out stay empty, which leaves the matching
// connection option empty too, so a row names only what sets it apart. The refusal test below
// shares this type.
struct TAcceptedCase {
    std::string name;
    std::string certificate = {};
    std::string key = {};
    std::string passphrase = {};
    // The refusal test does not pass this member on, so setting it in one of that test's rows
    // would have no effect.
    TCertificateType type = TCertificateType::Detect;
};

// The rows cover where the key comes from (its own file, the certificate's file, a PKCS#12
// container), whether it is encrypted, and whether the form is named or left to Detect. The two
// rows with the same PKCS#12 file and passphrase differ only in that last point.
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
        // A new server for each row starts its request count at zero and holds no reply left over
        // from the row before.
        RawHttpServer server(DemandingClientCertificate());
        server.Push(TRawReply::Close(OkResponse()));
        // CAFile is needed in every row: without it the client would reject the server's own
        // certificate, and the row would fail for a reason that has nothing to do with the client
        // certificate.
        const TConnectionOptions options{.CAFile = files.caFile,
                                         .ClientCertificate = c.certificate,
                                         .ClientCertificateType = c.type,
                                         .ClientKey = c.key,
                                         .Passphrase = c.passphrase};
        // Comparing with nullopt, rather than asking whether a value is there, makes the failed
        // check print the message of the send.
        EXPECT_EQ(SendWith(server, options), std::nullopt);
        EXPECT_EQ(server.RequestCount(), 1u);
    }
}

// The service refuses the handshake: the request never reaches it.
TEST(HTTPReqRespClientCertificate, WithoutAnAcceptedCertificateTheServiceRefuses) {
    const auto& files = TestCertificates();
    // The second row pairs the stranger's certificate with the stranger's own key, so nothing is
    // wrong with the files themselves and the refusal has to come from the server.
    const std::vector<TAcceptedCase> cases = {
        {.name = "none"},
        {.name = "from another authority",
         .certificate = files.stranger.certificate,
         .key = files.stranger.key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server(DemandingClientCertificate());
        // A reply is ready although none should be used: if the server did let the client in, the
        // send would succeed and both checks below would report it.
        server.Push(TRawReply::Close(OkResponse()));
        const TConnectionOptions options{
            .CAFile = files.caFile, .ClientCertificate = c.certificate, .ClientKey = c.key};
        // Any message will do. Under TLS 1.3 a client can finish its side of the handshake before
        // the refusal arrives, so the error may surface at different points.
        EXPECT_NE(SendWith(server, options), std::nullopt);
        // Requests are counted here, not connections, since the TCP connection has to be made
        // before the handshake can be refused.
        EXPECT_EQ(server.RequestCount(), 0u);
    }
}

// A set of options with one thing wrong in it. An empty CAFile is filled in by the loop, so only
// the rows about the CA file set it.
struct TUnusableCase {
    std::string name;
    TConnectionOptions options;
    std::string message;  // the whole message
};

TEST(HTTPReqRespClientCertificate, AFileThatCannotServeFailsBeforeConnecting) {
    const auto& files = TestCertificates();
    TTempFolder folder("quorvane-tls-files");
    // Nothing is written to this path; the rows that expect "No such file or directory" depend on
    // that.
    const std::string missing = folder.File("missing.pem");
    const std::string notPem = folder.Write("notes.txt", "no certificate here\n");
    const std::string empty = folder.Write("empty.pem", "");
    // 16 << 20 is 16777216 bytes, so this file has 16777217, the smallest size above the 16 MiB in
    // the message. It holds only newlines, yet the row expects the complaint about size and not
    // the one about a missing certificate.
    const std::string huge = folder.Write("huge.pem", std::string((16 << 20) + 1, '\n'));
    // The message names the file at fault, not just the option. With no ClientKey the key is
    // looked for in the certificate's file, so that file is named when it has none. A type that is
    // given overrules the content: the same PKCS#12 file "needs a passphrase" under Detect but
    // "holds no PEM certificate" when named PEM.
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
        // A row about the client certificate gets a good CA file, so that the only thing left to
        // complain about is the one it describes.
        if (options.CAFile.empty()) options.CAFile = files.caFile;
        // A send that succeeds gives nullopt, which equals no string, so an unexpected success
        // fails this check as well.
        EXPECT_EQ(SendWith(server, options), c.message);
        // Connections are counted because a request count of zero would also fit a send that
        // connected and then failed in the handshake.
        EXPECT_EQ(server.ConnectionCount(), 0u);
    }
}

// A file that can be read only once, as a shell's `<(cat file)` gives one: a pipe already holding
// the bytes with its writing end closed, named by its /dev/fd path. A second reader finds it empty.
class TReadOncePipe {
  public:
    // Fills the pipe completely before anyone reads. If it throws, no object exists and the
    // destructor does not run.
    explicit TReadOncePipe(const std::string& file) {
        const std::string bytes = ReadFileBytes(file);
        int ends[2] = {-1, -1};
        // The size is tested first, so no pipe is opened for an empty file, which a reader could
        // not tell from a pipe already drained.
        if (bytes.empty() || ::pipe(ends) != 0) throw std::runtime_error("no pipe for " + file);
        readEnd_ = ends[0];
        // The test files are far below what a pipe holds, so the write does not wait.
        const bool written =
            ::write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(ends[1]);
        // By now the writing end is closed whatever the outcome; while it stayed open, a reader
        // would wait for more bytes instead of meeting the end of the file. A short write counts
        // as a failure too, as it would hand over a truncated file.
        if (!written) throw std::runtime_error("cannot fill the pipe for " + file);
    }
    // Closing the descriptor ends the life of the path as well, so the object has to outlast the
    // send that reads from it.
    ~TReadOncePipe() { ::close(readEnd_); }
    // Two copies would close the same descriptor number twice, and the second close could hit an
    // unrelated file opened in between.
    TReadOncePipe(const TReadOncePipe&) = delete;
    TReadOncePipe& operator=(const TReadOncePipe&) = delete;

    // The path holds only within this process and while the object lives. Descriptor 7, for
    // instance, gives "/dev/fd/7".
    std::string Path() const { return "/dev/fd/" + std::to_string(readEnd_); }

  private:
    int readEnd_ = -1;
};

// The strings name ordinary files; the flags say which of them are handed over as a pipe. The rest
// go by their own path, so a row with a single flag points at the one file that was read twice.
struct TPipedCase {
    std::string name;
    std::string certificate = {};
    std::string key = {};
    std::string passphrase = {};
    bool caPiped = false;
    bool certificatePiped = false;
    bool keyPiped = false;
};

// The certificate rows are the demanding ones: the form has to be told, and the certificate and
// perhaps its key taken, from bytes that can be fetched only once.
TEST(HTTPReqRespClientCertificate, ReadsEachFileOnceSoThatAPipeServes) {
    const auto& files = TestCertificates();
    const std::vector<TPipedCase> cases = {
        {.name = "CA file", .certificate = files.clientCombined, .caPiped = true},
        {.name = "PEM with its key in it",
         .certificate = files.clientCombined,
         .certificatePiped = true},
        {.name = "PEM certificate with a key file",
         .certificate = files.client.certificate,
         .key = files.client.key,
         .certificatePiped = true},
        {.name = "PEM key file",
         .certificate = files.client.certificate,
         .key = files.clientEncryptedKey,
         .passphrase = kClientPassphrase,
         .keyPiped = true},
        {.name = "PKCS#12",
         .certificate = files.clientP12,
         .passphrase = kClientPassphrase,
         .certificatePiped = true},
        {.name = "all of them",
         .certificate = files.client.certificate,
         .key = files.client.key,
         .caPiped = true,
         .certificatePiped = true,
         .keyPiped = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the pipes open until the row is done. TReadOncePipe can be neither copied nor
        // moved, so the vector holds pointers, and it can grow without disturbing a descriptor.
        std::vector<std::unique_ptr<TReadOncePipe>> pipes;
        const auto pathOf = [&pipes](const std::string& file, bool piped) {
            // An empty path means an option that is not set. It is passed on as it is, because a
            // pipe cannot be made for it.
            if (!piped || file.empty()) return file;
            pipes.push_back(std::make_unique<TReadOncePipe>(file));
            return pipes.back()->Path();
        };
        RawHttpServer server(DemandingClientCertificate());
        server.Push(TRawReply::Close(OkResponse()));
        const TConnectionOptions options{
            .CAFile = pathOf(files.caFile, c.caPiped),
            .ClientCertificate = pathOf(c.certificate, c.certificatePiped),
            .ClientKey = pathOf(c.key, c.keyPiped),
            .Passphrase = c.passphrase};
        EXPECT_EQ(SendWith(server, options), std::nullopt);
        EXPECT_EQ(server.RequestCount(), 1u);
    }
}

// Like TUnusableCase, but the message is put together from `what`, since the path of the FIFO is
// the same in each row. The row "key file" expects the words "client key".
struct TWriterlessCase {
    std::string name;
    TConnectionOptions options;
    std::string what;  // as the message names the FIFO
};

// A FIFO that nobody writes to would hold a reader that waits for a writer without end: the send
// fails instead, naming it, before it connects.
TEST(HTTPReqRespClientCertificate, AFifoWithoutAWriterFailsTheSendAtOnce) {
    const auto& files = TestCertificates();
    TTempFolder folder("quorvane-tls-fifo");
    const std::string fifo = folder.File("nobody-writes");
    // An assertion, because without the FIFO the rows would test a missing file instead. Mode 0600
    // lets the owner read it, so permissions are not what stops the send.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The key row brings a real certificate, so that the send gets as far as reading the key.
    const std::vector<TWriterlessCase> cases = {
        {"CA file", {.CAFile = fifo}, "CA file"},
        {"certificate", {.ClientCertificate = fifo}, "client certificate"},
        {"key file",
         {.ClientCertificate = files.client.certificate, .ClientKey = fifo},
         "client key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server(DemandingClientCertificate());
        server.Push(TRawReply::Close(OkResponse()));
        TConnectionOptions options = c.options;
        if (options.CAFile.empty()) options.CAFile = files.caFile;
        // The send runs on its own thread so that a hang can be noticed from here; a deferred task
        // would not start until get(). Capturing by reference works because get() below waits for
        // the thread before server and options go out of scope.
        auto outcome = std::async(std::launch::async, [&] { return SendWith(server, options); });
        if (outcome.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the send still waits for a writer of the FIFO";
            // A writer that comes and goes lets the waiting reader on, so that the test ends.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            // With O_NONBLOCK the open fails at once when no reader has the FIFO open, so the test
            // cannot get stuck here itself, and there is then nothing to close.
            if (writer >= 0) ::close(writer);
        }
        // A FIFO with no writer yields no bytes, hence the same wording as for a file of size
        // zero.
        EXPECT_EQ(outcome.get(), "The " + c.what + " \"" + fifo + "\" is empty");
        EXPECT_EQ(server.ConnectionCount(), 0u);
    }
}

}  // namespace
