// The integer grammar shared by the response reader and the multipart reader: an optional sign,
// then decimal digits, or one of the prefixes "$", "x", "X", "0x", "0X" and hexadecimal digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The whole text must match; no blanks anywhere. Decimal values must fit in int32 ("-" reaches
// the most negative); hexadecimal values may use all 32 bits and are read as two's complement,
// then negated for "-".
std::optional<int32_t> ParseInt32(std::string_view text);

// ParseInt32, or EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt32(std::string_view text);
