#include "transport/AddressSplit.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "common/AsciiText.h"
#include "common/IntegerText.h"
#include "common/TrimText.h"
#include "transport/CurlGlobal.h"

namespace {

// Spaces and control bytes make the text no URL; libcurl would refuse them only at send time.
bool HasJunk(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

std::optional<uint16_t> ParsePort(std::string_view digits, uint16_t defaultPort) {
    if (digits.empty()) return defaultPort;
    const auto port = ParseDecimal(digits, {.MaxDigits = 5, .Min = 1, .Max = 65535});
    if (!port) return std::nullopt;
    return static_cast<uint16_t>(*port);
}

// Host and port of "host", "host:port", "[v6]" or "[v6]:port".
bool SplitHostPort(std::string_view hostPort, uint16_t defaultPort, TAddressParts& parts) {
    std::string_view host;
    std::string_view portText;
    if (!hostPort.empty() && hostPort.front() == '[') {
        const auto close = hostPort.find(']');
        if (close == std::string_view::npos || close < 2) return false;
        host = hostPort.substr(0, close + 1);
        const std::string_view rest = hostPort.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            portText = rest.substr(1);
        }
    } else {
        const auto colon = hostPort.find(':');
        host = hostPort.substr(0, colon);
        if (colon != std::string_view::npos) portText = hostPort.substr(colon + 1);
    }
    if (host.empty()) return false;
    const auto port = ParsePort(portText, defaultPort);
    if (!port) return false;
    parts.Host = host;
    parts.Port = *port;
    return true;
}

// libcurl's own parser has the last word on what it will accept as host and path.
bool CurlAccepts(const std::string& url) {
    EnsureCurlGlobal();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    return handle &&
           curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK;
}

}  // namespace

std::optional<TAddressParts> SplitAddress(std::string_view address) {
    // Blanks and tabs around the address are no part of it: the settings file keeps a value's
    // outer blanks, so a stray one typed into the box would otherwise fail every send.
    address = TrimBlanks(address);
    if (HasJunk(address)) return std::nullopt;
    const auto schemeEnd = address.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;

    TAddressParts parts;
    const std::string_view scheme = address.substr(0, schemeEnd);
    uint16_t defaultPort = 0;
    if (SameTextAscii(scheme, "http")) {
        parts.Scheme = "http";
        defaultPort = 80;
    } else if (SameTextAscii(scheme, "https")) {
        parts.Scheme = "https";
        defaultPort = 443;
    } else {
        return std::nullopt;
    }

    std::string_view rest = address.substr(schemeEnd + 3);
    rest = rest.substr(0, rest.find('#'));
    const auto authorityEnd = std::min(rest.find_first_of("/?"), rest.size());
    std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view target = rest.substr(authorityEnd);

    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!SplitHostPort(authority, defaultPort, parts)) return std::nullopt;

    // A query straight after the authority still needs a path in front of it on the wire.
    if (target.empty() || target.front() == '?') parts.Target = "/";
    parts.Target += target;

    if (!CurlAccepts(CurlUrlOf(parts))) return std::nullopt;
    return parts;
}

std::string CurlUrlOf(const TAddressParts& parts) {
    std::string url;
    url.reserve(parts.Scheme.size() + parts.Host.size() + parts.Target.size() + 9);
    url += parts.Scheme;
    url += "://";
    url += parts.Host;
    url += ':';
    url += std::to_string(parts.Port);
    url += parts.Target;
    return url;
}
