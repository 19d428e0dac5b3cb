// What a send got to, for the person who must find out why it failed: the transport fills it in as
// the exchange goes, the window shows it behind the error box's "Show Details…" and quorvane-send
// prints it with --verbose. It never holds a secret: sign-in headers are redacted and a password
// in the address is masked before anything is stored or traced.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The steps of a send, in order: one vocabulary for how far a running send has got and for where
// a failed one broke off. A failure names its step exactly, from what libcurl measured; a
// running send's progress tells the set-up apart no further than Connecting, which there stands
// for resolving and the TLS handshake as well.
enum class TSendPhase {
    ReadingFile,   // Send file: the file is read and decoded, before any exchange
    Resolving,     // the host name is looked up
    Connecting,    // the connection is made
    TlsHandshake,  // the TLS session is set up
    Sending,       // the request body goes out
    Waiting,       // the request is out, no byte of the answer yet
    Receiving,     // the answer comes in
};

// A failure of the connection or of the transfer itself, before or while the answer came.
struct TTransferFailure {
    TSendPhase Phase = TSendPhase::Connecting;
    int CurlCode = 0;
    std::string CurlName;  // "CURLE_COULDNT_CONNECT"; "CURLcode 97" for one without a name here
    std::string CurlText;  // libcurl's own text for this failure
    // The certificate check's verdict ("certificate has expired") when the peer's certificate
    // was refused; empty otherwise.
    std::string TlsVerification;
};

// The SOAP fault that ended the send, as its elements gave it (UTF-8).
struct TFaultDetails {
    std::string FaultCode;
    std::string FaultActor;
    std::string Detail;  // the XML of the whole detail element; empty without one
};

// The TLS session of an https send, as its connection had it once it was up: read again for every
// request, so that a kept connection tells of the session it still holds.
struct TTlsDetails {
    // Within this long of the server certificate's end, the details and -v warn of it.
    static constexpr std::chrono::days kExpiryWarning{14};

    std::string Version;  // "TLSv1.3"
    std::string Cipher;   // OpenSSL's name for it
    // The server certificate's names, one line each (RFC 2253, UTF-8), and its end (notAfter).
    std::string ServerSubject;
    std::string ServerIssuer;
    std::optional<std::chrono::system_clock::time_point> ServerExpiry;
    // A client certificate configured for the connection: its subject, and whether it was sent.
    // The service asks for one or not; only one asked for is sent.
    std::string ClientSubject;  // empty: none configured
    bool ClientCertificateSent = false;
    // When these were read; the warning counts the days left from here.
    std::chrono::system_clock::time_point ReadAt{};
};

// The proxy a send went through, or why none: decided once per send, before it connects.
struct TProxyUsed {
    std::string Address;  // "http://host:port", a password in it masked; empty: none
    // "from the command line", "from the settings file", "from the environment", "from the
    // desktop's settings", "from the desktop's settings (PAC)"; "none" when nothing named one.
    std::string Source;
    std::string DirectBecause;  // why none, when something named or was to name a proxy
};

struct TSendDetails {
    // Bytes of a refused answer's body read for the excerpt, and the part of them kept.
    static constexpr std::size_t kRefusedBodyReadLimit = 64 * 1024;
    static constexpr std::size_t kBodyExcerptLimit = 4 * 1024;

    std::string Address;  // a password in it masked
    std::string SOAPAction;
    std::optional<uint64_t> RequestBytes;  // the request body's size, once built
    std::chrono::steady_clock::duration Took{};
    std::string PeerAddress;  // the IP address connected to (or tried); empty when unknown
    long PeerPort = 0;

    std::optional<TProxyUsed> Proxy;

    std::optional<TTransferFailure> Failure;

    std::optional<TTlsDetails> Tls;  // none: no TLS, or nothing read of it

    // The answer, when a head came: the last (final) head only.
    std::string StatusLine;                    // without CR LF; empty: no answer
    std::vector<std::string> ResponseHeaders;  // field lines as received, without CR LF
    std::string ContentType;
    std::string BodyStart;             // the first bytes of the body, at most kBodyExcerptLimit
    std::optional<uint64_t> BodySize;  // the whole body's size, when known
    bool BodyBeyondReadLimit = false;  // more than kRefusedBodyReadLimit came or was announced

    std::optional<TFaultDetails> Fault;

    // Whether the service may have the request, as the round that ended the send left it: a
    // byte of the request body left this machine, and the code of a final (not 1xx) status line
    // that came back. A demand to sign in that is answered by another round counts for nothing.
    bool RequestBodyLeft = false;
    std::optional<int> FinalStatus;
};

// Hears an exchange's details as they happen (quorvane-send --verbose). Lines come without line
// breaks; the request head is never followed by its body.
class ISendTrace {
  public:
    enum class TKind {
        Info,          // what the tool does: "Connecting to 127.0.0.1:8080", "Sent 512 bytes"
        RequestHead,   // one line of the request head, sign-in headers redacted
        ResponseHead,  // one line of a response head
        ResponseBody,  // one line of a failed send's body excerpt, as text
    };
    virtual ~ISendTrace() = default;
    virtual void Trace(TKind kind, std::string_view line) = 0;
};

// "reading the file", "resolving", "connecting", "TLS handshake", "sending", "waiting",
// "receiving".
std::string_view PhaseName(TSendPhase phase);

// "Failed while connecting: CURLE_COULDNT_CONNECT (7): Failed to connect to …": a failure as
// the details and the trace show it.
std::string FailureLine(const TTransferFailure& failure);

// Whether a text may hold line breaks as they are, or must show as one line.
enum class TLineBreaks { Keep, Escape };

// Bytes from outside (a service's answer, a file name) as they may be shown, on a terminal too,
// where a control character could retitle, clear or write over what is there: every control
// other than tab and the line breaks, DEL, a C1 control (U+0080 to U+009F) and each byte that is
// not part of well-formed UTF-8 shown as \xNN. A CR is kept only before LF; alone, it would
// take the cursor back over what the line showed. With TLineBreaks::Escape, CR and LF are
// shown as \xNN as well. A backslash stays as it is.
std::string ShowableText(std::string_view bytes, TLineBreaks lineBreaks = TLineBreaks::Keep);

// The body excerpt as ShowableText shows it; a character cut at the end of `bytes` is left out.
std::string BodyExcerptText(std::string_view bytes);

// Where the password of the user part of `address` lies: its first byte and its length; nothing
// when the address holds no password (an empty one included).
struct TPasswordSpan {
    std::size_t Offset = 0;
    std::size_t Length = 0;
};
std::optional<TPasswordSpan> AddressPasswordSpan(std::string_view address);

// The address with the password of its user part, if any, replaced by "****".
std::string AddressWithoutPassword(std::string_view address);

// A request head line as it may be shown: the value of Authorization and Proxy-Authorization
// (any letter case) replaced by "<redacted>".
std::string RedactedHeaderLine(std::string_view line);

// "2026-12-21T13:50:00Z": a time as the details show it, in UTC to the second.
std::string UtcTimeText(std::chrono::system_clock::time_point time);

// The TLS session as the details and -v show it, one item a line, the warning of a server
// certificate near its end last.
std::vector<std::string> TlsSessionLines(const TTlsDetails& tls);

// "http://host:port (from the environment)", "none (from the command line)", "none": the proxy
// as the details and the trace name it.
std::string ProxyUsedText(const TProxyUsed& proxy);

// The details as the error box shows them, one item per line, in the order of the exchange.
std::string SendDetailsText(const TSendDetails& details);
