#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "settings/IniUtils.h"
#include "settings/RecentAddresses.h"

namespace {

TSettingsFiles FilesOf(const std::string& file) {
    return {.ReadOrder = {file}, .WriteFile = file, .FolderToCreate = {}};
}

TEST(RecentAddresses, AnEntryHasNoPasswordAndNoBlanksAndIsAnAddressASendCanUse) {
    const struct {
        const char* Name;
        std::string Address;
        std::optional<std::string> Kept;
    } cases[] = {
        {.Name = "plain", .Address = "http://host:8080/soap", .Kept = "http://host:8080/soap"},
        {.Name = "blanks around", .Address = " \thttps://host/ ", .Kept = "https://host/"},
        {.Name = "password", .Address = "http://user:secret@host/", .Kept = "http://user@host/"},
        {.Name = "@ in the password", .Address = "http://u:p@ss@host/x", .Kept = "http://u@host/x"},
        {.Name = "no user name", .Address = "http://:secret@host/", .Kept = "http://@host/"},
        {.Name = "user alone", .Address = "http://user@host/", .Kept = "http://user@host/"},
        {.Name = "IPv6 host", .Address = "http://u:pw@[::1]:81/", .Kept = "http://u@[::1]:81/"},
        {.Name = "@ in the query", .Address = "http://h/p?to=a:b@c", .Kept = "http://h/p?to=a:b@c"},
        // A password holding '/', '?' or '#' cuts the host short: no address, so none kept.
        {.Name = "slash in the password", .Address = "http://u:pa/ss@host/", .Kept = std::nullopt},
        {.Name = "empty", .Address = "", .Kept = std::nullopt},
        {.Name = "blanks only", .Address = "   ", .Kept = std::nullopt},
        {.Name = "another scheme", .Address = "ftp://host/", .Kept = std::nullopt},
        {.Name = "no scheme", .Address = "host:50002", .Kept = std::nullopt},
        {.Name = "line break", .Address = "http://host/\r\nx", .Kept = std::nullopt},
        {.Name = "1,023 bytes",
         .Address = "http://h/" + std::string(1014, 'p'),
         .Kept = "http://h/" + std::string(1014, 'p')},
        {.Name = "1,024 bytes, which would read back cut",
         .Address = "http://h/" + std::string(1015, 'p'),
         .Kept = std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RecentAddressEntry(c.Address), c.Kept);
    }
}

TEST(RecentAddresses, TheNewestComesFirstOnceAndTheTenNewestStay) {
    TRecentAddresses recent;
    for (int i = 1; i <= 12; ++i) recent.Add("http://h" + std::to_string(i) + "/");
    EXPECT_TRUE(recent.Add("http://h5/"));
    EXPECT_TRUE(recent.Add("http://user:pw@h12/"));
    EXPECT_TRUE(recent.Add("  http://h12/  "));
    EXPECT_FALSE(recent.Add("not an address"));
    EXPECT_EQ(recent.Addresses(),
              (std::vector<std::string>{"http://h12/", "http://user@h12/", "http://h5/",
                                        "http://h11/", "http://h10/", "http://h9/", "http://h8/",
                                        "http://h7/", "http://h6/", "http://h4/"}));
}

TEST(RecentAddresses, WrittenListReadsBackAndOnlyChangedKeysAreWritten) {
    TTempFolder folder("quorvane-recent");
    const std::string file = folder.Write(
        "quorvane.ini", "[Settings]\r\nAddress=http://typed/\r\n[Other]\r\nKey=kept\r\n");
    TRecentAddresses first = TRecentAddresses::Read(FilesOf(file));
    EXPECT_TRUE(first.Addresses().empty());
    first.Add("http://one/");
    first.Add("http://user:secret@two/");
    ASSERT_TRUE(first.Write(FilesOf(file)));

    const std::string written = ReadFileBytes(file);
    EXPECT_EQ(written.find("secret"), std::string::npos) << written;
    EXPECT_EQ(ReadIniString(file, "Settings", "Address", ""), "http://typed/");
    EXPECT_EQ(ReadIniString(file, "Other", "Key", ""), "kept");
    EXPECT_EQ(ReadIniString(file, "RecentAddresses", "Address1", ""), "http://user@two/");

    TRecentAddresses second = TRecentAddresses::Read(FilesOf(file));
    EXPECT_EQ(second.Addresses(), (std::vector<std::string>{"http://user@two/", "http://one/"}));
    // Nothing changed: the file is not touched (an unwritable file would make this fail).
    ASSERT_TRUE(second.Write(FilesOf(file)));
    EXPECT_EQ(ReadFileBytes(file), written);

    // Sending to the older one again moves it up; an emptied place is written empty.
    second.Add("http://one/");
    ASSERT_TRUE(second.Write(FilesOf(file)));
    EXPECT_EQ(TRecentAddresses::Read(FilesOf(file)).Addresses(),
              (std::vector<std::string>{"http://one/", "http://user@two/"}));
}

// The file is the user's too: what a hand put there is read as the window would have kept it,
// and a password found in it is gone from the file at the next write.
TEST(RecentAddresses, ReadingKeepsWhatTheListWouldHaveKept) {
    TTempFolder folder("quorvane-recent");
    const std::string file = folder.Write("quorvane.ini",
                                          "[RecentAddresses]\n"
                                          "Address1=http://a/\n"
                                          "Address2=\n"
                                          "Address3=http://me:secret@b/\n"
                                          "Address4=no address\n"
                                          "Address5=http://a/\n"
                                          "Address6=http://c/\n"
                                          "Address11=http://beyond-ten/\n");
    TRecentAddresses recent = TRecentAddresses::Read(FilesOf(file));
    EXPECT_EQ(recent.Addresses(),
              (std::vector<std::string>{"http://a/", "http://me@b/", "http://c/"}));
    ASSERT_TRUE(recent.Write(FilesOf(file)));
    EXPECT_EQ(ReadFileBytes(file).find("secret"), std::string::npos);
    EXPECT_EQ(TRecentAddresses::Read(FilesOf(file)).Addresses(), recent.Addresses());
}

}  // namespace
