#include <gtest/gtest.h>

#include <string>

#include "TempFolder.h"
#include "journal/JournalSettings.h"

namespace {

TEST(JournalSettings, JournalsAndKeepsNoTextUnlessTheFileSaysOtherwise) {
    const struct {
        const char* Name;
        std::string File;  // the settings file's content
        bool Enabled;
        bool KeepTexts;
    } cases[] = {
        {"no section", "[Address]\nAddress=http://h/\n", true, false},
        {"turned off", "[Journal]\nEnabled=0\n", false, false},
        {"texts kept", "[Journal]\nKeepTexts=1\n", true, true},
        {"both", "[Journal]\nEnabled=0\nKeepTexts=1\n", false, true},
        {"what reads as neither keeps the default", "[Journal]\nEnabled=no\nKeepTexts=yes\n", true,
         false},
        {"another section's keys do not count", "[Other]\nEnabled=0\nKeepTexts=1\n", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempFolder folder;
        const std::string file = folder.Write("quorvane.ini", c.File);
        const TJournalSettings settings =
            ReadJournalSettings({.ReadOrder = {file}, .WriteFile = file, .FolderToCreate = {}});
        EXPECT_EQ(settings.Enabled, c.Enabled);
        EXPECT_EQ(settings.KeepTexts, c.KeepTexts);
    }
}

}  // namespace
