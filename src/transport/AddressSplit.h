// Splits a service address into the parts the exchange needs: scheme, host, port and request
// target. User name and password written in the address are never used, and the fragment is
// not part of the request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TAddressParts {
    std::string Scheme;  // "http" or "https", lower case
    std::string Host;    // as typed; an IPv6 literal keeps its brackets
    uint16_t Port = 0;   // from the address, else 80 or 443
    std::string Target;  // path and query as typed; "/" when the address has no path
};

// The parts of an http or https address; std::nullopt when the text is no such URL. Blanks and
// tabs around it are ignored; inside it they make it no URL.
std::optional<TAddressParts> SplitAddress(std::string_view address);

// The URL handed to libcurl: scheme, host, port and target only, so that no user info and no
// fragment of the typed address can reach the wire.
std::string CurlUrlOf(const TAddressParts& parts);
