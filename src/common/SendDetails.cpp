#include "common/SendDetails.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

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

struct TUtf8Prefix {
    std::size_t needed;  // bytes the sequence that starts here must have; 1 for a stray byte
    std::size_t valid;   // bytes at the start that may begin a well-formed sequence
};

// How far the bytes at `text[at]` follow a well-formed UTF-8 sequence. The second byte's range
// depends on the lead byte: that is what keeps out over-long forms, surrogates and values above
// U+10FFFF.
TUtf8Prefix Utf8PrefixAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t needed = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) return {1, 1};
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, 0};
    }
    std::size_t valid = 1;
    while (valid < needed && at + valid < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at + valid]);
        if (byte < low || byte > high) break;
        low = 0x80;
        high = 0xBF;
        ++valid;
    }
    return {needed, valid};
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

}  // namespace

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
        const TUtf8Prefix prefix = Utf8PrefixAt(bytes, at);
        const std::size_t length = prefix.valid == prefix.needed ? prefix.needed : 0;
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
        const TUtf8Prefix prefix = Utf8PrefixAt(bytes, start);
        if (prefix.needed > 1 && prefix.valid < prefix.needed && prefix.valid > 0 &&
            start + prefix.valid == bytes.size()) {
            bytes = bytes.substr(0, start);
            break;
        }
    }
    return ShowableText(bytes);
}

std::string AddressWithoutPassword(std::string_view address) {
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
        if (at == std::string_view::npos || at < authorityStart) return std::string(address);
    }
    if (at == std::string_view::npos) return std::string(address);
    const auto colon = address.substr(0, at).find(':', authorityStart);
    if (colon == std::string_view::npos || colon + 1 == at) return std::string(address);
    std::string masked(address);
    masked.replace(colon + 1, at - colon - 1, "****");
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

std::string SendDetailsText(const TSendDetails& details) {
    std::string text;
    AppendItem(text, "Address", details.Address);
    AppendItem(text, "SOAPAction", details.SOAPAction);
    if (details.RequestBytes) {
        AppendItem(text, "Request", std::to_string(*details.RequestBytes) + " bytes");
    }
    if (details.Took.count() != 0) AppendItem(text, "Took", SecondsText(details.Took, 2));
    if (details.Failure) text += FailureLine(*details.Failure) + '\n';
    if (!details.PeerAddress.empty()) {
        AppendItem(text, "Peer", details.PeerAddress + " port " + std::to_string(details.PeerPort));
    }
    if (details.Failure) {
        AppendItem(text, "TLS certificate check", details.Failure->TlsVerification);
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
