// AtomicFile, through the settings file that it writes: a write never changes who owns the file,
// its group or its mode, never breaks its hard links, and leaves a file that the user may not
// write as it was. Ownership is only tested as a user who is not root: root may give files away,
// and permission bits do not bind it.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "FileSizeLimit.h"
#include "TempFolder.h"
#include "settings/AtomicFile.h"
#include "settings/IniUtils.h"

namespace {

namespace fs = std::filesystem;

const std::string kOld = "[Settings]\r\nAddress=old\r\n";
const std::string kNew = "[Settings]\r\nAddress=new\r\n";

struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// The file's attributes that a write must keep.
void ExpectSameAttributes(const struct stat& before, const struct stat& after) {
    EXPECT_EQ(after.st_uid, before.st_uid) << "owner";
    EXPECT_EQ(after.st_gid, before.st_gid) << "group";
    EXPECT_EQ(after.st_mode, before.st_mode) << "mode";
    EXPECT_EQ(after.st_nlink, before.st_nlink) << "links";
}

// As the current user, whoever that is.
TEST(SettingsFileAttributes, ReadOnlyAndHardLinkedFiles) {
    const struct {
        const char* name;
        mode_t mode;
        bool linked;  // a second name for the same file
        bool written;
    } cases[] = {
        {"a read-only file", 0444, false, false},
        {"a file readable by its owner alone, with no write bit", 0400, false, false},
        {"a hard-linked file", 0640, true, true},
        {"a plain file of the user's", 0604, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TTempFolder folder("ini-attributes");
        const std::string file = folder.Write("client.ini", kOld);
        const std::string other = folder.File("other.ini");
        if (c.linked) fs::create_hard_link(file, other);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        const struct stat before = StatOf(file);

        EXPECT_EQ(WriteIniString(file, "Settings", "Address", "new"), c.written);

        EXPECT_EQ(ReadFileBytes(file), c.written ? kNew : kOld);
        ExpectSameAttributes(before, StatOf(file));
        if (c.linked) {
            EXPECT_EQ(ReadFileBytes(other), kNew);
            EXPECT_EQ(StatOf(other).st_ino, before.st_ino);
        }
        // No temporary file is left behind, whichever way the write went.
        EXPECT_EQ(folder.Entries().size(), c.linked ? 2u : 1u);
    }
}

struct TUnprivilegedUser {
    uid_t Uid;
    gid_t Gid;
};

// "nobody", or the number it has on most systems.
TUnprivilegedUser Nobody() {
    const struct passwd* entry = ::getpwnam("nobody");
    if (entry != nullptr) return {entry->pw_uid, entry->pw_gid};
    return {65534, 65534};
}

// Runs `write` in a child process that has become `user`; its result, or nullopt when the child
// could not become that user.
std::optional<bool> RunAs(const TUnprivilegedUser& user, const std::function<bool()>& write) {
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user.Gid, user.Gid, user.Gid) != 0 ||
            ::setresuid(user.Uid, user.Uid, user.Uid) != 0) {
            ::_exit(2);
        }
        ::_exit(write() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
    if (WEXITSTATUS(status) == 2) return std::nullopt;
    return WEXITSTATUS(status) == 0;
}

// A folder that the unprivileged user may write in, holding a settings file that root gives
// away as each case says; the user then closes the window, so to speak.
// A disk that fills up in the middle of a write fails it and leaves the file as it was, also where
// the file is written in place to keep its hard links.
TEST(SettingsFileAttributes, AFullDiskLeavesTheFileAsItWas) {
    const struct {
        const char* name;
        bool linked;  // a second name for the same file
    } cases[] = {
        {"a plain file, replaced through a temporary file", false},
        {"a hard-linked file, written in place", true},
    };
    const std::string longer = kOld + "[Other]\r\nKey=" + std::string(4000, 'v') + "\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TTempFolder folder("ini-full-disk");
        const std::string file = folder.Write("client.ini", kOld);
        std::set<std::string> names = {"client.ini"};
        if (c.linked) {
            fs::create_hard_link(file, folder.File("other.ini"));
            names.insert("other.ini");
        }
        bool written = true;
        {
            const TFileSizeLimit limit(1024);
            written = UpdateFile(file, [&](const std::string&) { return longer; });
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(ReadFileBytes(file), kOld);
        EXPECT_EQ(folder.Entries(), names) << "a temporary file was left behind";
    }
}

TEST(SettingsFileAttributes, OwnerGroupAndModeSurviveAWriteByAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the files to other users; the test itself writes "
                        "as \"nobody\"";
    }
    const TUnprivilegedUser nobody = Nobody();
    const gid_t otherGroup = 0;  // root's group: nobody is no member of it
    const struct {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool written;
    } cases[] = {
        {"the user's own file, read-only", nobody.Uid, nobody.Gid, 0444, false},
        {"root's file that the user may only read", 0, otherGroup, 0644, false},
        {"root's file that the user may write through the group", 0, nobody.Gid, 0664, true},
        {"root's file that everyone may write", 0, otherGroup, 0666, true},
        {"the user's file in a group the user is not in", nobody.Uid, otherGroup, 0640, true},
        {"the user's own file, replaced whole", nobody.Uid, nobody.Gid, 0600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TTempFolder folder("ini-owner");
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0711), 0);
        const fs::path settings = folder.Path() / "settings";
        fs::create_directory(settings);
        ASSERT_EQ(::chown(settings.c_str(), nobody.Uid, nobody.Gid), 0);
        const std::string file = folder.Write("settings/quorvane.ini", kOld);
        ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        const struct stat before = StatOf(file);

        const std::optional<bool> written =
            RunAs(nobody, [&] { return WriteIniString(file, "Settings", "Address", "new"); });
        if (!written) GTEST_SKIP() << "cannot become uid " << nobody.Uid << " here";

        EXPECT_EQ(*written, c.written);
        EXPECT_EQ(ReadFileBytes(file), c.written ? kNew : kOld);
        ExpectSameAttributes(before, StatOf(file));
        EXPECT_EQ(std::set<std::string>{"quorvane.ini"}, [&] {
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(settings)) {
                names.insert(entry.path().filename().string());
            }
            return names;
        }()) << "a temporary file was left behind";
    }
}

}  // namespace
