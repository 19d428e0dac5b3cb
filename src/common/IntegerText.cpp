/*
 * Each reader goes through the text once and gives up at the first character that does not fit.
 * ParseInt32 takes off sign and prefix, then reads hexadecimal digits itself and hands decimal
 * ones to ParseDecimal with a limit that depends on the sign. StrToInt32 only turns an empty
 * result into an exception.
 */
#include "common/IntegerText.h"

#include <string>

#include "common/Exceptions.h"

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<uint64_t> ParseDecimal(std::string_view digits, TDecimalLimits limits) {
    if (digits.empty() || digits.size() > limits.MaxDigits) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so the next value can neither wrap nor pass Max: with Max 255
        // and value 25, digit 5 passes as (255 - 5) / 10 is 25, digit 6 fails as it gives 24. The
        // first test keeps Max - digit from wrapping when Max is below 9.
        if (digit > limits.Max || value > (limits.Max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value < limits.Min) return std::nullopt;
    return value;
}

std::optional<int32_t> ParseInt32(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::string_view rest = text.substr(i);
    bool hex = false;
    if (rest.starts_with("0x") || rest.starts_with("0X")) {
        hex = true;
        rest.remove_prefix(2);
    } else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        hex = true;
        rest.remove_prefix(1);
    }
    if (rest.empty()) return std::nullopt;
    if (hex) {
        uint32_t value = 0;
        for (char c : rest) {
            const int d = HexDigit(c);
            // Another digit fits only while the top four bits are clear, so leading zeros are not
            // limited.
            if (d < 0 || value > 0x0FFFFFFFu) return std::nullopt;
            value = (value << 4) | static_cast<uint32_t>(d);
        }
        // Unsigned negation wraps: "-$1" becomes 0xFFFFFFFF, read as -1.
        if (negative) value = 0u - value;
        return static_cast<int32_t>(value);
    }
    // "-" reaches one further than "+": the most negative int32.
    const auto value = ParseDecimal(rest, {.Max = negative ? 0x80000000ull : 0x7FFFFFFFull});
    if (!value) return std::nullopt;
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(*value)
                                         : static_cast<int64_t>(*value));
}

int32_t StrToInt32(std::string_view text) {
    if (auto value = ParseInt32(text)) return *value;
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}
