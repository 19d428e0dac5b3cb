// The settings file in places where it cannot be read or written: reading gives the default at
// once, writing refuses, and nothing on disk changes. Garbage content, megabyte lines, symbolic
// links and unwritable places inside /proc are covered with the INI helpers' own tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "FolderLock.h"
#include "TempFolder.h"
#include "settings/IniUtils.h"

namespace {

namespace fs = std::filesystem;

class BadSettingsFolder : public ::testing::Test {
  protected:
    bool SetImmutable(bool on) { return SetFolderImmutable(folder_.Path().string(), on); }

    TTempFolder folder_{"badini"};
};

// What stands in the settings file's place; a FIFO must neither stall the read nor be replaced
// by the write, a device is never written to.
TEST_F(BadSettingsFolder, NoRegularFileInItsPlace) {
    ASSERT_EQ(::mkfifo(folder_.File("pipe").c_str(), 0600), 0);
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        fs::file_type type;  // of what the name leads to, before and after
    } cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         fs::file_type::fifo},
        {"a link to a FIFO",
         [&](const fs::path& p) { fs::create_symlink(folder_.File("pipe"), p); },
         fs::file_type::fifo},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         fs::file_type::character},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = folder_.File("client.ini");
        c.make(file);
        EXPECT_EQ(ReadIniString(file, "Settings", "Address", "default"), "default");
        EXPECT_FALSE(WriteIniString(file, "Settings", "Address", "v"));
        EXPECT_EQ(fs::status(file).type(), c.type);
        EXPECT_EQ(folder_.Entries(), (std::set<std::string>{"client.ini", "pipe"}));
        fs::remove(file);
    }
}

// A regular file that not even root may read: the kernel's write-only settings. Its old content
// could not be kept, so it is not written; writing this one would set the kernel to work.
TEST(BadSettings, AFileNobodyMayReadIsNotWritten) {
    const std::string file = "/proc/sys/vm/compact_memory";
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        GTEST_SKIP() << file << " is not here";
    }
    ASSERT_NE(::access(file.c_str(), R_OK), 0) << "readable after all";
    EXPECT_EQ(ReadIniString(file, "Settings", "Address", "default"), "default");
    EXPECT_FALSE(WriteIniString(file, "Settings", "Address", "v"));
}

TEST_F(BadSettingsFolder, AnImmutableFolderKeepsTheOldFile) {
    const std::string file = folder_.Write("client.ini", "[Settings]\r\nAddress=old\r\n");
    if (!SetImmutable(true)) GTEST_SKIP() << "this file system or user cannot make it immutable";
    EXPECT_EQ(ReadIniString(file, "Settings", "Address", "default"), "old");
    EXPECT_FALSE(WriteIniString(file, "Settings", "Address", "new"));
    EXPECT_TRUE(SetImmutable(false));
    EXPECT_EQ(ReadFileBytes(file), "[Settings]\r\nAddress=old\r\n");
    EXPECT_EQ(folder_.Entries(), std::set<std::string>{"client.ini"});
}

}  // namespace
