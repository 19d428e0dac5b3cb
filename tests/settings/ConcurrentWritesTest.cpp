// Two windows closing at the same moment write the same settings file together. Whichever goes
// first, the other must start from the file the first one left: afterwards the file holds what
// the two writes give one after the other, byte for byte, never a cut or padded mix of both.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "settings/IniUtils.h"

namespace {

namespace fs = std::filesystem;

// Longer than either new address, so that a write in place must cut the file's end.
const std::string kBefore = "[Settings]\r\nAddress=http://before.test:8080/a/rather/long/path\r\n";

struct TWrite {
    const char* Key = "Address";
    const char* Value = "";
};

struct TRace {
    const char* Name;
    bool HardLinked = false;  // written in place: a rename would break the link
    TWrite First;
    TWrite Second;
    // Every outcome that some order of the two writes gives.
    std::vector<std::string> Outcomes;
};

// Rounds of the two writes started together on a fresh file; stops at the first round that goes
// wrong.
void RunRace(const TRace& race) {
    // Enough rounds that the race shows on every run of writers that do not take turns.
    constexpr int kRounds = 100;
    const TTempFolder folder("ini-race");
    const std::string file = folder.File("quorvane.ini");
    const std::string otherName = folder.File("linked.ini");
    for (int round = 0; round < kRounds; ++round) {
        folder.Write("quorvane.ini", kBefore);
        fs::remove(otherName);
        if (race.HardLinked) fs::create_hard_link(file, otherName);

        std::barrier start(2);
        bool written[2] = {false, false};
        auto writer = [&](int which, const TWrite& write) {
            start.arrive_and_wait();
            written[which] = WriteIniString(file, "Settings", write.Key, write.Value);
        };
        std::thread first(writer, 0, race.First);
        std::thread second(writer, 1, race.Second);
        first.join();
        second.join();

        ASSERT_TRUE(written[0] && written[1]) << "round " << round;
        const std::string after = ReadFileBytes(file);
        ASSERT_NE(std::find(race.Outcomes.begin(), race.Outcomes.end(), after), race.Outcomes.end())
            << "round " << round << ": " << testing::PrintToString(after);
        if (race.HardLinked) {
            ASSERT_EQ(ReadFileBytes(otherName), after) << "round " << round;
        }
    }
    // No temporary file of either writer is left behind.
    EXPECT_EQ(folder.Entries().size(), race.HardLinked ? 2u : 1u);
}

TEST(ConcurrentSettingsWrites, TwoWritersAtOnceLeaveOneWholeOutcome) {
    const TRace races[] = {
        {.Name = "one key, a hard-linked file written in place",
         .HardLinked = true,
         .First = {.Value = "http://a.test/"},
         .Second = {.Value = "http://second.test:9/x"},
         .Outcomes = {"[Settings]\r\nAddress=http://a.test/\r\n",
                      "[Settings]\r\nAddress=http://second.test:9/x\r\n"}},
        {.Name = "two keys, a plain file: neither write is lost",
         .First = {.Value = "http://a.test/"},
         .Second = {.Key = "Proxy", .Value = "http://proxy.test:3128/"},
         .Outcomes = {"[Settings]\r\nAddress=http://a.test/\r\nProxy=http://proxy.test:3128/\r\n"}},
        {.Name = "two keys, a hard-linked file: neither write is lost",
         .HardLinked = true,
         .First = {.Value = "http://a.test/"},
         .Second = {.Key = "Proxy", .Value = "http://proxy.test:3128/"},
         .Outcomes = {"[Settings]\r\nAddress=http://a.test/\r\nProxy=http://proxy.test:3128/\r\n"}},
    };
    for (const TRace& race : races) {
        SCOPED_TRACE(race.Name);
        RunRace(race);
    }
}

}  // namespace
