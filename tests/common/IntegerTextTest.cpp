#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "common/Exceptions.h"
#include "common/IntegerText.h"

namespace {

struct IntCase {
    const char* text;
    bool valid;
    int32_t value;
};

class IntegerTextTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntegerTextTest, ParsesTheGrammar) {
    const IntCase& c = GetParam();
    const auto parsed = ParseInt32(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
    if (c.valid) {
        EXPECT_EQ(*parsed, c.value) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntegerTextTest,
    ::testing::Values(IntCase{"42", true, 42}, IntCase{"+7", true, 7}, IntCase{"0x1F", true, 31},
                      IntCase{"0X1f", true, 31}, IntCase{"x1F", true, 31}, IntCase{"X1f", true, 31},
                      IntCase{"$1f", true, 31}, IntCase{"$FFFFFFFF", true, -1},
                      IntCase{"-$1", true, -1}, IntCase{"007", true, 7}, IntCase{"-0", true, 0},
                      IntCase{"2147483647", true, 2147483647},
                      IntCase{"-2147483648", true, INT32_MIN}, IntCase{"2147483648", false, 0},
                      IntCase{"+2147483648", false, 0}, IntCase{"-2147483649", false, 0},
                      IntCase{"$100000000", false, 0}, IntCase{"0x80000000", true, INT32_MIN},
                      IntCase{"1.0", false, 0}, IntCase{"1e3", false, 0}, IntCase{"4 2", false, 0},
                      IntCase{"+-4", false, 0}, IntCase{"0x", false, 0}, IntCase{"$", false, 0},
                      IntCase{"+", false, 0}, IntCase{"", false, 0}, IntCase{"0x-1", false, 0},
                      IntCase{" 1", false, 0}, IntCase{"1 ", false, 0},
                      IntCase{"00000000000000000000042", true, 42},
                      IntCase{"$00000000FF", true, 255}));

TEST(StrToInt32, FailureNamesTheText) {
    try {
        StrToInt32("1.0");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'1.0' is not a valid integer value");
    }
    EXPECT_THROW(StrToInt32(""), EConvertError);
}

// Each caller's limits: a Content-Length takes any uint64_t, a port 1 to 65535 in at most five
// digits, a mock option at most twelve digits.
TEST(ParseDecimal, DigitsWithinTheCallersLimits) {
    constexpr TDecimalLimits kPort{.MaxDigits = 5, .Min = 1, .Max = 65535};
    const struct {
        const char* text;
        TDecimalLimits limits{};
        std::optional<uint64_t> value{};
    } cases[] = {
        {.text = "0", .value = 0},
        {.text = "000123", .value = 123},
        {.text = "18446744073709551615", .value = UINT64_MAX},
        {.text = "18446744073709551616"},
        {.text = "99999999999999999999"},
        {.text = ""},
        {.text = "+1"},
        {.text = "-1"},
        {.text = " 1"},
        {.text = "1 "},
        {.text = "1a"},
        {.text = "0x1"},
        {.text = "65535", .limits = kPort, .value = 65535},
        {.text = "00080", .limits = kPort, .value = 80},
        {.text = "000080", .limits = kPort},
        {.text = "65536", .limits = kPort},
        {.text = "0", .limits = kPort},
        {.text = "7", .limits = {.Max = 5}},
        {.text = "5", .limits = {.Max = 5}, .value = 5},
        {.text = "000000000007", .limits = {.MaxDigits = 12}, .value = 7},
        {.text = "0000000000007", .limits = {.MaxDigits = 12}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDecimal(c.text, c.limits), c.value) << '"' << c.text << '"';
    }
}

}  // namespace
