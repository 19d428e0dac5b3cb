#include <gtest/gtest.h>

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

}  // namespace
