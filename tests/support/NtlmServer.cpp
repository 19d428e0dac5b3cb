/*
 * Plays the server's side of an NTLMv2 sign-in over plain HTTP, building and checking the messages
 * byte by byte. Requests that no scripted reply takes reach Answer, which decodes the token and
 * hands type 1 to AnswerNegotiate, where a fresh challenge is made, and type 3 to
 * AnswerAuthenticate, where the proof is recomputed from the expected password. One challenge is
 * pending at a time, tied to the connection count at which it was sent, and the next type 3
 * message uses it up. Each call of Answer appends exactly one step; what the client gets wrong
 * goes through Malformed, which records a fault as well.
 */
#include "NtlmServer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <algorithm>
#include <random>
#include <utility>

#include "Base64.h"
#include "common/AsciiText.h"

namespace testsupport {

namespace {

// Negotiate flags of the messages, by their names in the protocol.
constexpr uint32_t kNegotiateUnicode = 0x00000001;
constexpr uint32_t kNegotiateOem = 0x00000002;
constexpr uint32_t kRequestTarget = 0x00000004;
constexpr uint32_t kNegotiateNtlm = 0x00000200;
constexpr uint32_t kNegotiateAlwaysSign = 0x00008000;
constexpr uint32_t kTargetTypeDomain = 0x00010000;
constexpr uint32_t kNegotiateExtendedSessionSecurity = 0x00080000;
constexpr uint32_t kNegotiateTargetInfo = 0x00800000;
constexpr uint32_t kNegotiateVersion = 0x02000000;

// The length is given because the eighth byte is a zero: built from the literal alone, the view
// would end after seven characters.
constexpr std::string_view kSignature("NTLMSSP\0", 8);
constexpr std::string_view kDomain = "QUORVANE";
// Signature 8, type 4, target name header 8, flags 4, challenge 8, zeros 8, target info header 8
// and version 8 make 56 bytes; the payload starts right behind them.
constexpr std::size_t kChallengeHeadSize = 56;
// An NTLMv2 response: the 16-byte proof, then at least the fixed part of the client's blob.
constexpr std::size_t kLeastNtlmV2Response = 16 + 28;

using TDigest = std::array<unsigned char, 16>;

// Least significant byte first: 01 02 00 00 reads as 0x0201. The caller makes sure that four bytes
// are there. Each byte goes through unsigned char, or one from 0x80 up would be sign-extended over
// the higher bits.
uint32_t ReadU32(std::string_view bytes, std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

uint16_t ReadU16(std::string_view bytes, std::size_t at) {
    // The shift binds tighter than the |, so only the second byte moves up: 10 00 reads as 16.
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Writes the low `size` bytes of `value`, at most 4; higher bits are dropped silently. 56 in four
// bytes becomes 38 00 00 00.
void AppendLittleEndian(std::string& bytes, uint32_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Length, allocated length and offset of a payload field.
void AppendFieldHeader(std::string& bytes, std::size_t length, std::size_t offset) {
    AppendLittleEndian(bytes, static_cast<uint32_t>(length), 2);
    AppendLittleEndian(bytes, static_cast<uint32_t>(length), 2);
    AppendLittleEndian(bytes, static_cast<uint32_t>(offset), 4);
}

// The payload field whose header starts at `at`; std::nullopt when it reaches past the message.
std::optional<std::string_view> PayloadField(std::string_view message, std::size_t at) {
    const std::size_t length = ReadU16(message, at);
    const std::size_t offset = ReadU32(message, at + 4);
    // The offset is tested first, so that the subtraction cannot wrap around, and no sum of two
    // numbers from the client is formed. In a message of 100 bytes, offset 90 takes a length of 10
    // but not 11.
    if (offset > message.size() || length > message.size() - offset) return std::nullopt;
    return message.substr(offset, length);
}

// The test's names are ASCII; UTF-16LE is then each byte followed by a zero.
std::string Utf16Le(std::string_view ascii) {
    std::string wide;
    for (char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

// The way back from Utf16Le. An odd size, a low byte from 0x80 up or a high byte other than zero
// gives std::nullopt; an empty name stays an empty string.
std::optional<std::string> AsciiOfUtf16Le(std::string_view wide) {
    if (wide.size() % 2 != 0) return std::nullopt;
    std::string ascii;
    for (std::size_t i = 0; i < wide.size(); i += 2) {
        if (static_cast<unsigned char>(wide[i]) >= 0x80 || wide[i + 1] != '\0') return std::nullopt;
        ascii += wide[i];
    }
    return ascii;
}

// NTLMv2 puts the user name into its key in upper case. Only a to z change, whatever the locale:
// 'u' (117) becomes 'U' (85).
std::string AsciiUpperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return upper;
}

// OpenSSL 3 keeps MD4 in its legacy provider, loaded here into a context of its own so that
// nothing else in the process sees it.
std::optional<TDigest> Md4(std::string_view bytes) {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(context, "legacy");
    EVP_MD* md4 = EVP_MD_fetch(context, "MD4", nullptr);
    TDigest digest{};
    unsigned int size = 0;
    // Where the legacy provider cannot be loaded the fetch gives null, and the result is
    // std::nullopt instead of a digest of zeros.
    const bool done = md4 != nullptr && EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size,
                                                   md4, nullptr) == 1;
    // Released in the reverse order of creation: the algorithm comes from the provider, and the
    // provider lives in the context.
    EVP_MD_free(md4);
    if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
    OSSL_LIB_CTX_free(context);
    if (!done || size != digest.size()) return std::nullopt;
    return digest;
}

TDigest HmacMd5(std::string_view key, std::string_view bytes) {
    TDigest digest{};
    unsigned int size = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data(), &size);
    return digest;
}

// A view into `digest`, not a copy: the digest must outlive it.
std::string_view AsBytes(const TDigest& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// `head` starts with the request line, which the first search skips, and comes without its closing
// blank line, so the last field ends at the end of the text. The first field of that name wins;
// spaces before its value are dropped.
std::optional<std::string> FieldValue(std::string_view head, std::string_view name) {
    std::size_t start = head.find("\r\n");
    while (start != std::string_view::npos && start < head.size()) {
        start += 2;
        const std::size_t end = std::min(head.find("\r\n", start), head.size());
        const std::string_view line = head.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && SameTextAscii(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            return std::string(value);
        }
        start = end;
    }
    return std::nullopt;
}

}  // namespace

NtlmServer::NtlmServer(TOptions options) : options_(std::move(options)) {
    // A request that came before this would find no responder and be closed without an answer.
    raw_.SetResponder([this](const std::string& request, std::size_t) { return Answer(request); });
}

std::vector<NtlmServer::TStep> NtlmServer::Steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
}

std::vector<std::string> NtlmServer::Faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

TRawReply NtlmServer::Answer(const std::string& request) {
    // Held for the whole answer: the methods called below change the handshake state and the lists
    // without locking. They may ask raw_ for its connection count, since raw_ calls the responder
    // without holding its own lock.
    std::lock_guard lock(mutex_);
    const std::size_t headEnd = request.find("\r\n\r\n");
    const std::string_view head = std::string_view(request).substr(0, headEnd);
    // RawHttpServer passes on a request only once its blank line and the announced body are there,
    // so `headEnd` is a real position here.
    const std::string_view body = std::string_view(request).substr(headEnd + 4);
    const std::optional<std::string> credentials =
        FieldValue(head, options_.AsProxy ? "Proxy-Authorization" : "Authorization");
    constexpr std::string_view kScheme = "NTLM ";
    if (!credentials || !SameTextAscii(credentials->substr(0, kScheme.size()), kScheme)) {
        steps_.push_back(TStep::Anonymous);
        return Refusal();
    }
    const std::string token = credentials->substr(kScheme.size());
    const std::optional<std::string> message = Base64Decoded(token);
    if (!message) return Malformed("credentials that are not base64: " + token);
    // Eight bytes of signature and four of type are the least that the type can be read from.
    if (message->size() < 12 || message->substr(0, kSignature.size()) != kSignature) {
        return Malformed("a message without the NTLMSSP signature");
    }
    switch (const uint32_t type = ReadU32(*message, 8)) {
        case 1:
            return AnswerNegotiate(*message);
        case 3:
            return AnswerAuthenticate(*message, body);
        default:
            return Malformed("a message of type " + std::to_string(type));
    }
}

TRawReply NtlmServer::AnswerNegotiate(std::string_view message) {
    if (message.size() < 16) {
        return Malformed("a negotiate message of " + std::to_string(message.size()) + " bytes");
    }
    const uint32_t flags = ReadU32(message, 12);
    if ((flags & kNegotiateNtlm) == 0) return Malformed("a negotiate message without NTLM");
    // The answer picks one of the two character sets, Unicode when both are offered.
    if ((flags & (kNegotiateUnicode | kNegotiateOem)) == 0) {
        return Malformed("a negotiate message that offers no character set");
    }
    const bool unicode = (flags & kNegotiateUnicode) != 0;
    challengeFlags_ = (unicode ? kNegotiateUnicode : kNegotiateOem) | kRequestTarget |
                      kNegotiateNtlm | kNegotiateAlwaysSign | kTargetTypeDomain |
                      kNegotiateExtendedSessionSecurity | kNegotiateTargetInfo | kNegotiateVersion;
    std::random_device random;
    for (unsigned char& byte : challenge_) byte = static_cast<unsigned char>(random());
    // A connection is never reused for another, so the count tells whether the authenticate
    // message comes on the connection that got the challenge.
    challengeConnection_ = raw_.ConnectionCount();

    // The target name follows the chosen character set, but the texts in the target info are
    // UTF-16LE in either case.
    const std::string targetName = unicode ? Utf16Le(kDomain) : std::string(kDomain);
    std::string targetInfo;
    using TAvPair = std::pair<uint32_t, std::string_view>;
    // Each entry is an id, the length in bytes and the value. "QUORVANE" has 8 letters and so
    // length 16, "WEBSERVER" has 9 and so 18; with the end mark the list takes 20 + 22 + 4 = 46
    // bytes.
    for (const auto& [id, value] : {TAvPair{2, kDomain}, TAvPair{1, "WEBSERVER"}}) {
        AppendLittleEndian(targetInfo, id, 2);
        AppendLittleEndian(targetInfo, static_cast<uint32_t>(2 * value.size()), 2);
        targetInfo += Utf16Le(value);
    }
    AppendLittleEndian(targetInfo, 0, 4);  // the end of the list

    std::string challenge(kSignature);
    AppendLittleEndian(challenge, 2, 4);
    AppendFieldHeader(challenge, targetName.size(), kChallengeHeadSize);
    AppendLittleEndian(challenge, challengeFlags_, 4);
    challenge.append(reinterpret_cast<const char*>(challenge_.data()), challenge_.size());
    challenge.append(8, '\0');
    // The target info lies behind the target name: at 56 + 16 = 72 with Unicode, at 56 + 8 = 64
    // without. The payload must be appended in this same order.
    AppendFieldHeader(challenge, targetInfo.size(), kChallengeHeadSize + targetName.size());
    challenge += std::string("\x0a\x00\x63\x45\x00\x00\x00\x0f", 8);  // version 10.0.17763
    challenge += targetName + targetInfo;

    steps_.push_back(TStep::Negotiate);
    return Demand({"NTLM " + Base64(challenge)});
}

TRawReply NtlmServer::AnswerAuthenticate(std::string_view message, std::string_view body) {
    // The challenge is used up before anything else is checked, so after any failure the client
    // has to begin again with a negotiate message.
    if (!challengeConnection_) return Malformed("an authenticate message before any challenge");
    const std::size_t connection = *challengeConnection_;
    // One answer per challenge.
    challengeConnection_.reset();
    // The count grows with every accepted connection: a challenge sent at count 1 is void once a
    // second connection has come, whoever opened it. Handshakes therefore have to run one after
    // the other.
    if (raw_.ConnectionCount() != connection) {
        return Malformed("an authenticate message on another connection than its challenge");
    }
    // The fields read below lie within the first 64 bytes, the flags in the last four of them;
    // this check covers the direct reads.
    if (message.size() < 64) {
        return Malformed("an authenticate message of " + std::to_string(message.size()) + " bytes");
    }
    const auto ntResponse = PayloadField(message, 20);
    const auto domain = PayloadField(message, 28);
    const auto user = PayloadField(message, 36);
    if (!ntResponse || !domain || !user) {
        return Malformed("an authenticate message with a field beyond its end");
    }
    // The message's own flags decide how its names are written, not those of the challenge.
    const bool unicode = (ReadU32(message, 60) & kNegotiateUnicode) != 0;
    const std::optional<std::string> userName =
        unicode ? AsciiOfUtf16Le(*user) : std::optional<std::string>(*user);
    const std::optional<std::string> domainName =
        unicode ? AsciiOfUtf16Le(*domain) : std::optional<std::string>(*domain);
    if (!userName || !domainName) return Malformed("a user or domain name that is not ASCII");
    // The size comes first, as it guards the two reads. The 24-byte response of the older NTLM
    // version fails here; in an NTLMv2 response the client's blob begins with two version bytes,
    // both 1.
    if (ntResponse->size() < kLeastNtlmV2Response || (*ntResponse)[16] != 1 ||
        (*ntResponse)[17] != 1) {
        return Malformed("an NT response of " + std::to_string(ntResponse->size()) +
                         " bytes that is no NTLMv2 response");
    }

    const std::optional<TDigest> passwordHash = Md4(Utf16Le(options_.Password));
    // Reported as a fault of its own, so that a missing MD4 does not look like a wrong password.
    if (!passwordHash) return Malformed("(the server has no MD4 to check the response with)");
    // The domain goes into the key as the client wrote it and is compared with nothing: any domain
    // passes if the response was made with it.
    const TDigest userKey =
        HmacMd5(AsBytes(*passwordHash), Utf16Le(AsciiUpperCase(*userName) + *domainName));
    // The proof covers the server's challenge followed by the client's blob, in that order, under
    // the user's key.
    const std::string_view clientBlob = ntResponse->substr(16);
    const std::string challenged =
        std::string(reinterpret_cast<const char*>(challenge_.data()), challenge_.size()) +
        std::string(clientBlob);
    const TDigest proof = HmacMd5(AsBytes(userKey), challenged);
    // The user name must match in case too, although the key is made from its upper-case form.
    if (*userName != options_.UserName || AsBytes(proof) != ntResponse->substr(0, 16)) {
        steps_.push_back(TStep::Refused);
        return options_.ChallengeAgainAfterRefusal ? Refusal() : Demand({});
    }
    // Looked at only after the proof, so that a truncated or empty body from a signed-in client
    // counts as a fault and not as a refused sign-in.
    if (body != options_.ExpectedBody) {
        return Malformed("a body of " + std::to_string(body.size()) + " bytes where " +
                         std::to_string(options_.ExpectedBody.size()) + " were expected");
    }
    steps_.push_back(TStep::Accepted);
    return TRawReply::KeepOpen(HttpResponse(
        "HTTP/1.1 200 OK", {"Content-Type: text/xml; charset=utf-8"}, options_.ResponseBody));
}

TRawReply NtlmServer::Refusal() const {
    std::vector<std::string> challenges = options_.OtherChallenges;
    // NTLM comes last, behind the other schemes, so a test can see whether the client finds it
    // there.
    challenges.push_back("NTLM");
    return Demand(challenges);
}

TRawReply NtlmServer::Demand(const std::vector<std::string>& challenges) const {
    std::vector<std::string> fields;
    const std::string field = options_.AsProxy ? "Proxy-Authenticate: " : "WWW-Authenticate: ";
    for (const std::string& challenge : challenges) fields.push_back(field + challenge);
    fields.push_back("Content-Type: text/html");
    // Kept open because the next message of the handshake has to arrive on this connection.
    return TRawReply::KeepOpen(HttpResponse(options_.AsProxy
                                                ? "HTTP/1.1 407 Proxy Authentication Required"
                                                : "HTTP/1.1 401 Unauthorized",
                                            fields, "<html>Sign in first</html>"));
}

TRawReply NtlmServer::Malformed(std::string fault) {
    faults_.push_back(std::move(fault));
    steps_.push_back(TStep::Malformed);
    // The text is read back from the list because `fault` has been moved from. Closing the
    // connection ends the handshake with it.
    return TRawReply::Close(HttpResponse("HTTP/1.1 400 Bad Request", {}, faults_.back()));
}

}  // namespace testsupport
