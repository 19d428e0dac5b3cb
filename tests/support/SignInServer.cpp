/*
 * Makes a responder that lets a request through only when it carries the right Basic or Digest
 * answer, and otherwise sends a 401 with the matching challenge. Each request is judged by its own
 * Authorization header, and nothing is remembered between requests or connections. For Digest, the
 * parsed fields feed the same MD5 sums the client had to compute, with the realm and nonce that
 * the challenge announced.
 */
#include "SignInServer.h"

#include <openssl/evp.h>

#include <map>
#include <optional>

#include "Base64.h"

namespace testsupport {

namespace {

// Shared by the challenge and the check, so an answer can be verified without recording which
// challenge it follows.
constexpr std::string_view kNonce = "5f3c2a9e41d7b80c";

// The digits are lowercase because the sums are hashed again and compared as text: byte 0xAF gives
// "af", and "AF" would change every later sum.
std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

// The value of the request's Authorization header; none without one.
std::optional<std::string> AuthorizationOf(const std::string& request) {
    // The leading line break ties the match to the start of a header line, so
    // "Proxy-Authorization: " is not taken for it. The spelling must match exactly, case included.
    const std::string name = "\r\nAuthorization: ";
    const size_t at = request.find(name);
    if (at == std::string::npos) return std::nullopt;
    const size_t start = at + name.size();
    return request.substr(start, request.find("\r\n", start) - start);
}

// The fields of a Digest answer: name="value" or name=value, comma-separated.
std::map<std::string, std::string> DigestFields(std::string_view text) {
    std::map<std::string, std::string> fields;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == ',')) ++at;
        // Text left without an equals sign ends the parse, and the fields read so far are kept.
        const size_t equals = text.find('=', at);
        if (equals == std::string_view::npos) break;
        const std::string name(text.substr(at, equals - at));
        at = equals + 1;
        std::string value;
        if (at < text.size() && text[at] == '"') {
            // A quoted value runs to its closing quote, so a comma inside it does not split it:
            // `uri="/a,b", nc=1` gives uri as /a,b and nc as 1. Without a closing quote, the rest
            // of the text is the value.
            const size_t close = text.find('"', at + 1);
            value = std::string(text.substr(at + 1, close - at - 1));
            at = close == std::string_view::npos ? text.size() : close + 1;
        } else {
            const size_t comma = text.find(',', at);
            value = std::string(text.substr(at, comma - at));
            at = comma == std::string_view::npos ? text.size() : comma;
        }
        fields[name] = value;
    }
    return fields;
}

bool DigestSignedIn(const std::string& authorization, const TCredentials& accepted) {
    const std::string_view prefix = "Digest ";
    if (authorization.rfind(prefix, 0) != 0) return false;
    auto fields = DigestFields(std::string_view(authorization).substr(prefix.size()));
    // A missing field reads as an empty string here, so an answer without a nonce is refused.
    if (fields["username"] != accepted.UserName || fields["nonce"] != kNonce) return false;
    // This is the Digest form without qop, which fits a challenge that offers none; no client
    // nonce or count enters the sum. The method is fixed, so only an answer computed for a POST
    // matches.
    const std::string known =
        Md5Hex(accepted.UserName + ":" + std::string(kSignInRealm) + ":" + accepted.Password);
    const std::string asked = Md5Hex("POST:" + fields["uri"]);
    return fields["response"] == Md5Hex(known + ":" + std::string(kNonce) + ":" + asked);
}

}  // namespace

RawHttpServer::Responder SignInResponder(TSignInScheme scheme, TCredentials accepted,
                                         std::string granted) {
    return [scheme, accepted = std::move(accepted), granted = std::move(granted)](
               const std::string& request, std::size_t) {
        const std::optional<std::string> authorization = AuthorizationOf(request);
        const bool signedIn =
            authorization &&
            (scheme == TSignInScheme::Basic
                 ? *authorization == "Basic " + Base64(accepted.UserName + ":" + accepted.Password)
                 : DigestSignedIn(*authorization, accepted));
        // The connection stays open, so `granted` must state its own length, or the client would
        // wait for more. It is copied for each reply and serves any number of requests.
        if (signedIn) return TRawReply::KeepOpen(granted);
        const std::string challenge = scheme == TSignInScheme::Basic
                                          ? "Basic realm=\"" + std::string(kSignInRealm) + "\""
                                          : "Digest realm=\"" + std::string(kSignInRealm) +
                                                "\", nonce=\"" + std::string(kNonce) +
                                                "\", algorithm=MD5";
        return TRawReply::KeepOpen(
            HttpResponse("HTTP/1.1 401 Unauthorized",
                         {"WWW-Authenticate: " + challenge, "Content-Type: text/html"},
                         "<html>sign in first</html>"));
    };
}

}  // namespace testsupport
