// Integers read from text. ParseDecimal: the plain digits of protocol fields and options (a
// port, a Content-Length, a status code, milliseconds). ParseInt32: the integer grammar shared
// by the response reader and the multipart reader, an optional sign, then decimal digits, or one
// of the prefixes "$", "x", "X", "0x", "0X" and hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

// What a caller accepts beyond the digits themselves. MaxDigits counts leading zeros too.
struct TDecimalLimits {
    std::size_t MaxDigits = std::numeric_limits<std::size_t>::max();
    uint64_t Min = 0;
    uint64_t Max = std::numeric_limits<uint64_t>::max();
};

// Decimal digits and nothing else: no sign, no blank, not empty. Nothing when the text is no
// such number, has more than MaxDigits digits, or its value lies outside Min..Max (a value past
// the range of uint64_t included).
std::optional<uint64_t> ParseDecimal(std::string_view digits, TDecimalLimits limits = {});

// The whole text must match; no blanks anywhere. Decimal values must fit in int32 ("-" reaches
// the most negative); hexadecimal values may use all 32 bits and are read as two's complement,
// then negated for "-".
std::optional<int32_t> ParseInt32(std::string_view text);

// ParseInt32, or EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt32(std::string_view text);
