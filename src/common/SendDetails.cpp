#include "common/SendDetails.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/AsciiText.h"
#include "common/SecondsText.h"
#include "common/TrimText.h"

std::string_view PhaseName(TSendPhase phase) {
    switch (phase) {
        case TSendPhase::ReadingFile:
            return "reading the file";
        case TSendPhase::Resolving:
            return "resolving";
        case TSendPhase::Connecting:
            return "connecting";
        case TSendPhase::TlsHandshake:
            return "TLS handshake";
        case TSendPhase::Sending:
            return "sending";
        case TSendPhase::Waiting:
            return "waiting";
        case TSendPhase::Receiving:
            return "receiving";
    }
    return "connecting";
}

namespace {

// The UTF-8 sequence at `text[at]` as ICU reads it: a well-formed character, or else the longest
// start of one that the bytes allow (a single byte when they allow none), which is ill-formed.
struct TUtf8Sequence {
    std::size_t length;
    bool wellFormed;
};

TUtf8Sequence Utf8SequenceAt(std::string_view text, std::size_t at) {
    std::size_t end = at;
    UChar32 code = 0;
    U8_NEXT(text.data(), end, text.size(), code);
    return {end - at, code >= 0};
}

void AppendEscaped(std::string& out, char byte) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X",
                  static_cast<unsigned>(static_cast<unsigned char>(byte)));
    out += escaped;
}

// For the ASCII byte at `text[at]`.
bool IsShownAsIs(std::string_view text, std::size_t at, TLineBreaks lineBreaks) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20) return byte != 0x7F;
    if (byte == '\t') return true;
    if (lineBreaks == TLineBreaks::Escape) return false;
    if (byte == '\n') return true;
    return byte == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
}

// U+0080 to U+009F, which some terminals obey as they obey ESC sequences; for a well-formed
// sequence at `text[at]`.
bool IsC1Control(std::string_view text, std::size_t at) {
    return static_cast<unsigned char>(text[at]) == 0xC2 &&
           static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

// Whether the text after a user part reads as "host", "host:port" or "[v6]:port", the port in
// digits or left out.
bool LooksLikeHostAndPort(std::string_view hostAndPort) {
    std::string_view host = hostAndPort;
    std::string_view port;
    if (!hostAndPort.empty() && hostAndPort.front() == '[') {
        const auto close = hostAndPort.find(']');
        if (close == std::string_view::npos) return false;
        host = hostAndPort.substr(0, close + 1);
        const std::string_view rest = hostAndPort.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
        port = rest.substr(rest.empty() ? 0 : 1);
    } else if (const auto colon = hostAndPort.find(':'); colon != std::string_view::npos) {
        host = hostAndPort.substr(0, colon);
        port = hostAndPort.substr(colon + 1);
    }
    return !host.empty() &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The heading of the body excerpt: how much of the body it is, as far as that is known.
std::string BodyHeading(const TSendDetails& details) {
    const std::string shown = std::to_string(details.BodyStart.size());
    if (details.BodySize && *details.BodySize == details.BodyStart.size()) {
        return "Body (" + shown + " bytes):";
    }
    if (details.BodySize) {
        return "Body (first " + shown + " of " + std::to_string(*details.BodySize) + " bytes):";
    }
    if (details.BodyBeyondReadLimit) {
        return "Body (first " + shown + " bytes of more than " +
               std::to_string(TSendDetails::kRefusedBodyReadLimit) + "):";
    }
    return "Body (first " + shown + " bytes):";
}

void AppendItem(std::string& text, std::string_view label, std::string_view value) {
    if (value.empty()) return;
    text += label;
    text += ": ";
    text += value;
    text += '\n';
}

std::string FaultText(const TFaultDetails& fault) {
    std::string text = "SOAP fault";
    const auto add = [&text](std::string_view label, const std::string& value) {
        if (!value.empty()) text += ", " + std::string(label) + ": " + value;
    };
    add("faultcode", fault.FaultCode);
    add("faultactor", fault.FaultActor);
    add("detail", fault.Detail);
    return text;
}

// The warning of a server certificate near its end, as days left counted from when the session was
// read, rounded down; none when the end is further off. Less than a day left says so in words:
// "in 0 days" would read as a certificate already gone.
std::optional<std::string> ExpiryWarning(const TTlsDetails& tls) {
    if (!tls.ServerExpiry) return std::nullopt;
    const auto left = *tls.ServerExpiry - tls.ReadAt;
    if (left > TTlsDetails::kExpiryWarning) return std::nullopt;
    const std::string date = " (" + UtcTimeText(*tls.ServerExpiry) + ")";
    // A kept connection may outlive the certificate it was made with.
    if (left <= left.zero()) return "Warning: the service's certificate has expired" + date;
    const auto days = std::chrono::floor<std::chrono::days>(left).count();
    const std::string when = days == 0   ? "less than a day"
                             : days == 1 ? "1 day"
                                         : std::to_string(days) + " days";
    return "Warning: the service's certificate expires in " + when + date;
}

}  // namespace

std::string UtcTimeText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::vector<std::string> TlsSessionLines(const TTlsDetails& tls) {
    std::vector<std::string> lines;
    const auto add = [&lines](std::string_view label, const std::string& value) {
        if (!value.empty()) lines.push_back(std::string(label) + ": " + value);
    };
    // The names come from the service's certificate, which may hold anything.
    const auto shown = [](const std::string& name) {
        return ShowableText(name, TLineBreaks::Escape);
    };
    std::string session = tls.Version;
    if (!tls.Cipher.empty()) session += (session.empty() ? "cipher " : ", cipher ") + tls.Cipher;
    add("TLS", session);
    add("Server certificate subject", shown(tls.ServerSubject));
    add("Server certificate issuer", shown(tls.ServerIssuer));
    if (tls.ServerExpiry) add("Server certificate expires", UtcTimeText(*tls.ServerExpiry));
    if (!tls.ClientSubject.empty()) {
        // A service that never asks for it never sees it: worth telling from one that was sent.
        add(tls.ClientCertificateSent ? "Client certificate offered"
                                      : "Client certificate not sent",
            shown(tls.ClientSubject));
    }
    if (auto warning = ExpiryWarning(tls)) lines.push_back(std::move(*warning));
    return lines;
}

std::string FailureLine(const TTransferFailure& failure) {
    std::string line = "Failed while " + std::string(PhaseName(failure.Phase)) + ": " +
                       failure.CurlName + " (" + std::to_string(failure.CurlCode) + ")";
    if (!failure.CurlText.empty()) line += ": " + failure.CurlText;
    return line;
}

std::string ShowableText(std::string_view bytes, TLineBreaks lineBreaks) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const TUtf8Sequence sequence = Utf8SequenceAt(bytes, at);
        const std::size_t length = sequence.wellFormed ? sequence.length : 0;
        const auto byte = static_cast<unsigned char>(bytes[at]);
        const bool shown = length == 1 ? IsShownAsIs(bytes, at, lineBreaks)
                                       : length > 1 && !IsC1Control(bytes, at);
        if (shown) {
            text.append(bytes.substr(at, length));
            at += length;
        } else if (length > 1) {
            for (std::size_t i = 0; i < length; ++i) AppendEscaped(text, bytes[at + i]);
            at += length;
        } else {
            // Each byte of an ill-formed sequence on its own: what came is shown, not guessed at.
            AppendEscaped(text, byte);
            ++at;
        }
    }
    return text;
}

std::string BodyExcerptText(std::string_view bytes) {
    // The excerpt may end inside a character; those bytes are no fault of the service.
    for (std::size_t start = bytes.size() > 3 ? bytes.size() - 3 : 0; start < bytes.size();
         ++start) {
        const TUtf8Sequence sequence = Utf8SequenceAt(bytes, start);
        if (U8_IS_LEAD(bytes[start]) && !sequence.wellFormed &&
            start + sequence.length == bytes.size()) {
            bytes = bytes.substr(0, start);
            break;
        }
    }
    return ShowableText(bytes);
}

std::optional<TPasswordSpan> AddressPasswordSpan(std::string_view address) {
    const auto schemeEnd = address.find("://");
    const std::size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const auto authorityEnd =
        std::min(address.find_first_of("/?#", authorityStart), address.size());
    const std::string_view authority =
        address.substr(authorityStart, authorityEnd - authorityStart);
    auto at = authority.rfind('@');
    const std::string_view hostAndPort =
        at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (at != std::string_view::npos) at += authorityStart;
    if (schemeEnd == std::string_view::npos || !LooksLikeHostAndPort(hostAndPort)) {
        // The address does not parse, perhaps because a '/', '?' or '#' in the password cut
        // its authority short: everything up to the last '@' may be the password then.
        at = address.rfind('@');
        if (at == std::string_view::npos || at < authorityStart) return std::nullopt;
    }
    if (at == std::string_view::npos) return std::nullopt;
    const auto colon = address.substr(0, at).find(':', authorityStart);
    if (colon == std::string_view::npos || colon + 1 == at) return std::nullopt;
    return TPasswordSpan{colon + 1, at - colon - 1};
}

std::string AddressWithoutPassword(std::string_view address) {
    std::string masked(address);
    if (const std::optional<TPasswordSpan> password = AddressPasswordSpan(address)) {
        masked.replace(password->Offset, password->Length, "****");
    }
    return masked;
}

std::string RedactedHeaderLine(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::string(line);
    const std::string_view name = TrimBlanks(line.substr(0, colon));
    if (!SameTextAscii(name, "Authorization") && !SameTextAscii(name, "Proxy-Authorization")) {
        return std::string(line);
    }
    return std::string(line.substr(0, colon)) + ": <redacted>";
}

std::string ProxyUsedText(const TProxyUsed& proxy) {
    std::string text = proxy.Address.empty() ? "none" : proxy.Address;
    std::string note = proxy.Source == "none" ? "" : proxy.Source;
    if (!proxy.DirectBecause.empty()) note += (note.empty() ? "" : ": ") + proxy.DirectBecause;
    if (!note.empty()) text += " (" + note + ")";
    return text;
}

std::string SendDetailsText(const TSendDetails& details) {
    std::string text;
    AppendItem(text, "Address", details.Address);
    AppendItem(text, "SOAPAction", details.SOAPAction);
    if (details.RequestBytes) {
        AppendItem(text, "Request", std::to_string(*details.RequestBytes) + " bytes");
    }
    if (details.Took.count() != 0) AppendItem(text, "Took", SecondsText(details.Took, 2));
    if (details.Proxy) AppendItem(text, "Proxy", ProxyUsedText(*details.Proxy));
    if (details.Failure) text += FailureLine(*details.Failure) + '\n';
    if (!details.PeerAddress.empty()) {
        AppendItem(text, "Peer", details.PeerAddress + " port " + std::to_string(details.PeerPort));
    }
    if (details.Failure) {
        AppendItem(text, "TLS certificate check", details.Failure->TlsVerification);
    }
    if (details.Tls) {
        for (const std::string& line : TlsSessionLines(*details.Tls)) text += line + '\n';
    }
    if (!details.StatusLine.empty()) {
        text += '\n';
        text += details.StatusLine;
        text += '\n';
        for (const std::string& header : details.ResponseHeaders) {
            text += header;
            text += '\n';
        }
        text += '\n';
    }
    AppendItem(text, "Content type", details.ContentType);
    if (!details.BodyStart.empty()) {
        text += BodyHeading(details);
        text += '\n';
        text += BodyExcerptText(details.BodyStart);
        if (text.back() != '\n') text += '\n';
    }
    if (details.Fault) text += FaultText(*details.Fault) + '\n';
    return text;
}
