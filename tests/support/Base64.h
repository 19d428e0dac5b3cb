// Base64 as HTTP sign-in carries it (RFC 4648, with padding), for the test servers that check
// what a client sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

std::string Base64(std::string_view bytes);

// None for text that is not whole Base64.
std::optional<std::string> Base64Decoded(std::string_view text);

}  // namespace testsupport
