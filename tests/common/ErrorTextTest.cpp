#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "common/ErrorText.h"
#include "common/Exceptions.h"

namespace {

struct TextCase {
    const char* input;
    const char* expected;
};

class ErrorBoxTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorBoxTextTest, AddsAFullStopOnlyAfterCharactersAboveTheDot) {
    EXPECT_EQ(ErrorBoxText(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorBoxTextTest,
    ::testing::Values(TextCase{"", ""}, TextCase{"Failed", "Failed."},
                      TextCase{"Ends with 7", "Ends with 7."}, TextCase{"Colon:", "Colon:."},
                      TextCase{"Done.", "Done."}, TextCase{"(404)", "(404)"},
                      TextCase{"Stop!", "Stop!"}, TextCase{"a,", "a,"}, TextCase{"a-", "a-"},
                      TextCase{"blank ", "blank "}, TextCase{"line\r\n", "line\r\n"},
                      TextCase{"slash/", "slash/."}, TextCase{"caf\xC3\xA9", "caf\xC3\xA9."},
                      TextCase{"quoted\"", "quoted\""},
                      TextCase{"emoji \xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80."}));

TEST(CaughtErrorBoxText, ReadsEveryKindOfFailureTheSameWay) {
    const struct {
        const char* name;
        std::function<void()> fail;
        const char* expected;
    } cases[] = {
        {"the system's own", [] { throw Exception("Bad file"); }, "Bad file."},
        {"a standard one", [] { throw std::out_of_range("out of range"); }, "out of range."},
        {"anything else", [] { throw 42; }, "Unknown error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.fail();
            ADD_FAILURE() << "nothing was thrown";
        } catch (...) {
            EXPECT_EQ(CaughtErrorBoxText(), c.expected);
        }
    }
}

class ApplicationTitleTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ApplicationTitleTest, CutsAtTheFirstDotAndLowersAllButTheFirst) {
    EXPECT_EQ(ApplicationTitle(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ApplicationTitleTest,
                         ::testing::Values(TextCase{"MYCLIENT.EXE", "Myclient"},
                                           TextCase{"/usr/bin/quorvane", "quorvane"},
                                           TextCase{"/opt/Quorvane", "Quorvane"},
                                           TextCase{"/a.b/client.beta.exe", "client"},
                                           TextCase{"/x/QUORVANE.Beta.bin", "Quorvane"},
                                           TextCase{"/x/.hidden", ""}, TextCase{"/x/ÄBC", "Äbc"}));

}  // namespace
