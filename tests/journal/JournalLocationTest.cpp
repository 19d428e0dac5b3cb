/*
 * Checks which journal file is chosen from the program's path and two optional folders. A program
 * outside the installed programs' folder keeps its journal beside itself; one inside it uses the
 * state folder, or else a fixed path below the home folder. An empty result means that no place
 * was found.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "journal/JournalLocation.h"

namespace {

// The optional folders tell a value that is not set from one that is set but empty. The rows
// expect both, and a relative state folder, to lead to the home folder.
struct TLocationCase {
    const char* Label;
    std::string Executable;
    std::optional<std::string> StateHome;
    std::optional<std::string> Home;
    std::string Expected;
};

// Adds nothing to the base class; it only gives the parameterized test its suite name.
class JournalLocationTest : public testing::TestWithParam<TLocationCase> {};

TEST_P(JournalLocationTest, PicksTheFileForWhereTheProgramLies) {
    const TLocationCase& c = GetParam();
    // "/usr/bin" stands for the installed programs' folder in all rows, so the executable's path
    // alone decides between portable and installed.
    EXPECT_EQ(JournalFileFor(c.Executable, "/usr/bin", {c.StateHome, c.Home}), c.Expected);
}

// The last argument names each test after its label, so labels must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalLocationTest,
    testing::Values(TLocationCase{"Portable", "/opt/q/quorvane-send", "/s", "/home/u",
                                  "/opt/q/quorvane-journal.jsonl"},
                    TLocationCase{"InstalledUsesStateHome", "/usr/bin/quorvane", "/s", "/home/u",
                                  "/s/quorvane/journal.jsonl"},
                    TLocationCase{"InstalledBinWithSlash", "/usr/bin/quorvane", "/s/", "/home/u",
                                  "/s/quorvane/journal.jsonl"},
                    TLocationCase{"InstalledFallsBackToHome", "/usr/bin/quorvane", std::nullopt,
                                  "/home/u", "/home/u/.local/state/quorvane/journal.jsonl"},
                    TLocationCase{"RelativeStateHomeDoesNotCount", "/usr/bin/quorvane", "state",
                                  "/home/u", "/home/u/.local/state/quorvane/journal.jsonl"},
                    TLocationCase{"EmptyStateHomeDoesNotCount", "/usr/bin/quorvane", "", "/home/u",
                                  "/home/u/.local/state/quorvane/journal.jsonl"},
                    TLocationCase{"InstalledWithoutAnyFolder", "/usr/bin/quorvane", std::nullopt,
                                  std::nullopt, ""},
                    TLocationCase{"NoExecutable", "", "/s", "/home/u", ""}),
    [](const testing::TestParamInfo<TLocationCase>& info) { return info.param.Label; });

}  // namespace
