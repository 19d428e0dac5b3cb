#include "transport/ResponseHead.h"

#include <algorithm>

#include "common/AsciiText.h"
#include "common/IntegerText.h"
#include "common/TrimText.h"

namespace {

bool IsBlank(char c) {
    return kBlanks.find(c) != std::string_view::npos;
}

// realm="..." (with backslash escapes) or realm=token, searched in one challenge text.
std::optional<std::string> RealmOf(std::string_view challenge) {
    constexpr std::string_view kKey = "realm=";
    for (std::size_t at = 0; at + kKey.size() <= challenge.size(); ++at) {
        if (!SameTextAscii(challenge.substr(at, kKey.size()), kKey)) continue;
        if (at > 0 && !IsBlank(challenge[at - 1]) && challenge[at - 1] != ',') continue;
        std::string_view value = challenge.substr(at + kKey.size());
        std::string realm;
        if (!value.empty() && value.front() == '"') {
            for (std::size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                realm += value[i];
            }
        } else {
            realm = value.substr(0, value.find_first_of(", \t"));
        }
        return realm;
    }
    return std::nullopt;
}

// The scheme names of a WWW-Authenticate or Proxy-Authenticate value: the token that opens it
// and every token after a comma that is not followed by "=" (those are parameters). NTLM and
// Negotiate take no parameters: whatever follows their name is the token of a handshake step.
void AddChallenges(std::string_view value, TAuthChallenge& challenge) {
    std::size_t start = 0;
    while (start <= value.size()) {
        const auto comma = std::min(value.find(',', start), value.size());
        const std::string_view piece = TrimBlanks(value.substr(start, comma - start));
        const auto tokenEnd = std::min(piece.find_first_of(" \t="), piece.size());
        const bool isScheme = tokenEnd == piece.size() || piece[tokenEnd] != '=';
        if (isScheme) {
            const std::string_view token = piece.substr(0, tokenEnd);
            const bool withToken = !TrimBlanks(piece.substr(tokenEnd)).empty();
            if (SameTextAscii(token, "Basic")) challenge.Basic = true;
            if (SameTextAscii(token, "Digest")) challenge.Digest = true;
            if (SameTextAscii(token, "NTLM")) {
                challenge.NTLM = true;
                challenge.NTLMToken = challenge.NTLMToken || withToken;
            }
            if (SameTextAscii(token, "Negotiate")) {
                challenge.Negotiate = true;
                challenge.NegotiateToken = challenge.NegotiateToken || withToken;
            }
        }
        start = comma + 1;
    }
    if (challenge.Realm.empty()) {
        if (auto realm = RealmOf(value)) challenge.Realm = std::move(*realm);
    }
}

}  // namespace

TResponseHead::TLine TResponseHead::Feed(std::string_view line) {
    line = TrimLineEnd(line);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        ParseStatusLine(line);
        return TLine::Status;
    }
    if (line.empty()) {
        ended_ = true;
        return TLine::End;
    }
    // Trailer fields after the end of the head change nothing.
    if (!ended_) {
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            ParseField(line.substr(0, colon), TrimBlanks(line.substr(colon + 1)));
        }
    }
    return TLine::Field;
}

void TResponseHead::ParseStatusLine(std::string_view line) {
    *this = TResponseHead();
    // "HTTP/1.1 404 Not Found": version, status, and the reason phrase after one space.
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return;
    const std::string_view rest = line.substr(space + 1);
    const auto code = ParseDecimal(rest.substr(0, 3));
    if (!code) return;
    status_ = static_cast<int>(*code);
    if (rest.size() > 3 && rest[3] == ' ') reason_ = rest.substr(4);
}

void TResponseHead::ParseField(std::string_view name, std::string_view value) {
    if (SameTextAscii(name, "Content-Type")) {
        if (contentTypeSeen_) return;
        contentTypeSeen_ = true;
        if (value.size() <= kMaxContentType) contentType_ = value;
    } else if (SameTextAscii(name, "Content-Length")) {
        contentLength_ = ParseDecimal(value);
    } else if ((status_ == 401 && SameTextAscii(name, "WWW-Authenticate")) ||
               (status_ == 407 && SameTextAscii(name, "Proxy-Authenticate"))) {
        AddChallenges(value, challenge_);
    }
}
