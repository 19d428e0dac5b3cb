#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempFolder.h"
#include "settings/WindowSettings.h"

namespace {

TSettingsFiles FilesOf(const std::string& file) {
    return {.ReadOrder = {file}, .WriteFile = file, .FolderToCreate = {}};
}

TEST(WindowSettings, ReadsAPlaceOnlyWhenItIsWholeAndSane) {
    const struct {
        const char* Name;
        std::string Section;
        TWindowPlace Expected;
    } cases[] = {
        {.Name = "nothing stored", .Section = "", .Expected = {}},
        {.Name = "every key",
         .Section = "Left=-8\nTop=20\nWidth=800\nHeight=600\nMaximized=1\nInputPaneHeight=120\n",
         .Expected = {.Normal = TScreenRect{-8, 20, 800, 600},
                      .Maximized = true,
                      .InputPaneHeight = 120}},
        {.Name = "a pane shut",
         .Section = "InputPaneHeight=0\n",
         .Expected = {.InputPaneHeight = 0}},
        {.Name = "a size without a place", .Section = "Width=800\nHeight=600\n", .Expected = {}},
        {.Name = "a zero width", .Section = "Left=0\nTop=0\nWidth=0\nHeight=600\n", .Expected = {}},
        {.Name = "a negative height",
         .Section = "Left=0\nTop=0\nWidth=10\nHeight=-600\n",
         .Expected = {}},
        {.Name = "no number",
         .Section = "Left=0\nTop=zero\nWidth=10\nHeight=10\nInputPaneHeight=1e3\nMaximized=yes\n",
         .Expected = {}},
        {.Name = "past any screen",
         .Section = "Left=0\nTop=0\nWidth=99999999\nHeight=10\nInputPaneHeight=-5\n",
         .Expected = {}},
    };
    TTempFolder folder("quorvane-window-settings");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = folder.Write("quorvane.ini", "[Window]\n" + c.Section);
        EXPECT_EQ(ReadWindowPlace(FilesOf(file)).Place, c.Expected);
    }
}

TEST(WindowSettings, AWrittenPlaceReadsBackAndAnUnchangedOneIsNotWritten) {
    TTempFolder folder("quorvane-window-settings");
    const std::string file = folder.Write("quorvane.ini", "[Settings]\r\nAddress=http://kept/\r\n");
    const TWindowPlace place{
        .Normal = TScreenRect{-30, 40, 700, 500}, .Maximized = false, .InputPaneHeight = 0};
    ASSERT_TRUE(WriteWindowPlace(FilesOf(file), ReadWindowPlace(FilesOf(file)).Entries, place));

    const TStoredWindowPlace stored = ReadWindowPlace(FilesOf(file));
    EXPECT_EQ(stored.Place, place);
    const std::string written = ReadFileBytes(file);
    EXPECT_EQ(written.rfind("[Settings]\r\nAddress=http://kept/\r\n[Window]\r\n", 0), 0u)
        << written;

    ASSERT_TRUE(WriteWindowPlace(FilesOf(file), stored.Entries, place));
    EXPECT_EQ(ReadFileBytes(file), written);

    const TWindowPlace maximised{.Normal = place.Normal, .Maximized = true, .InputPaneHeight = 90};
    ASSERT_TRUE(WriteWindowPlace(FilesOf(file), stored.Entries, maximised));
    EXPECT_EQ(ReadWindowPlace(FilesOf(file)).Place, maximised);
}

TEST(WindowSettings, APlaceCountsOnlyWhereItsTitleStripCanBeGrabbedOnAScreen) {
    const std::vector<TScreenRect> screens = {{0, 0, 1920, 1080}, {1920, 200, 1280, 1024}};
    const struct {
        const char* Name;
        TScreenRect Window;
        bool Placed;
    } cases[] = {
        {.Name = "inside the first", .Window = {100, 100, 670, 480}, .Placed = true},
        {.Name = "across both", .Window = {1800, 300, 670, 480}, .Placed = true},
        {.Name = "on the second", .Window = {2000, 900, 670, 480}, .Placed = true},
        {.Name = "left edge, 64 pixels showing", .Window = {-606, 0, 670, 480}, .Placed = true},
        {.Name = "left edge, 63 pixels showing", .Window = {-607, 0, 670, 480}, .Placed = false},
        {.Name = "narrower than 64, wholly on", .Window = {10, 10, 40, 40}, .Placed = true},
        {.Name = "top strip above the screen", .Window = {100, -1, 670, 480}, .Placed = false},
        {.Name = "top strip at the foot", .Window = {100, 1056, 670, 480}, .Placed = true},
        {.Name = "top strip below the foot", .Window = {100, 1057, 670, 480}, .Placed = false},
        {.Name = "in the gap above the second", .Window = {2500, 50, 670, 480}, .Placed = false},
        {.Name = "a screen unplugged", .Window = {3300, 300, 670, 480}, .Placed = false},
        {.Name = "far out", .Window = {2000000000, 2000000000, 670, 480}, .Placed = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PlaceOnScreens(c.Window, screens), c.Placed);
    }
    EXPECT_FALSE(PlaceOnScreens({0, 0, 670, 480}, {})) << "no screen";
}

}  // namespace
