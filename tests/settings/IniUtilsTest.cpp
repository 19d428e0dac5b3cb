/*
 * Pins down, through real files and exact bytes, how INI values are found, read and written, and
 * when a write must refuse. Tests on the IniFolder fixture mostly follow one path: Put lays down
 * raw bytes, WriteIniString changes the Address entry, and the result is checked both as bytes and
 * by reading it back through Address. BadSettingsFolder has a folder of its own that can be made
 * immutable, which has to be undone before the folder can be cleared away. Later tests look at the
 * replacement itself: open readers, leftover temporary files, permissions and links, then binary
 * and very long content.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FolderLock.h"
#include "TempFolder.h"
#include "Utf16Bytes.h"
#include "settings/IniUtils.h"

namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------------------------------------
// The file's name

TEST(IniFileNameFor, ReplacesOnlyTheLastElementsExtension) {
    // The extension starts at the last dot after the last slash, so the dot in "/a.b/client" does
    // not count and ".ini" is appended. A leading dot does count: "/x/.hidden" becomes "/x/.ini",
    // where std::filesystem would see no extension and give "/x/.hidden.ini".
    const struct {
        const char* executable;
        const char* ini;
    } cases[] = {
        {"/opt/tools/client.exe", "/opt/tools/client.ini"},
        {"/x/client.beta.exe", "/x/client.beta.ini"},
        {"/x/client.beta", "/x/client.ini"},
        {"/a.b/client", "/a.b/client.ini"},
        {"/usr/bin/quorvane", "/usr/bin/quorvane.ini"},
        {"/x/name.", "/x/name.ini"},
        {"/x/.hidden", "/x/.ini"},
        {"client.exe", "client.ini"},
        {"client", "client.ini"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IniFileNameFor(c.executable), c.ini) << c.executable;
    }
}

TEST(GetIniFileName, SitsBesideTheRunningExecutable) {
    // On Linux this link leads to the running program's file, which gives the expected name
    // independently of how the test was started.
    const std::string executable = fs::read_symlink("/proc/self/exe").string();
    const std::string name = GetIniFileName();
    EXPECT_EQ(name, fs::path(executable).replace_extension(".ini").string());
    // An absolute name keeps the settings file the same whatever the working directory is.
    EXPECT_EQ(name.substr(0, 1), "/");
}

// ------------------------------------------------------------------------------------------
// Fixture: a fresh folder per test

class IniFolder : public ::testing::Test {
  protected:
    // The default name matches `file_`, so a plain Put sets what Address reads. Other names place
    // files next to it.
    void Put(const std::string& bytes, std::string_view name = "client.ini") {
        folder_.Write(name, bytes);
    }
    // The fallback tells a missing entry from an empty one: "Address=" gives an empty string, no
    // entry gives "default".
    std::string Address(const std::string& fallback = "default") const {
        return ReadIniString(file_, "Settings", "Address", fallback);
    }

    // Must stay declared before `file_`, whose initialiser uses it; members are initialised in
    // order of declaration.
    TTempFolder folder_{"ini"};
    const std::string file_ = folder_.File("client.ini");
};

// ------------------------------------------------------------------------------------------
// Reading

TEST_F(IniFolder, FirstRunGivesTheDefaultAndTheWriteCreatesTheFile) {
    EXPECT_EQ(Address("http://localhost:50002/"), "http://localhost:50002/");
    // Reading must not create the file as a side effect; the first write does that.
    EXPECT_FALSE(fs::exists(file_));
    ASSERT_TRUE(WriteIniString(file_, "Settings", "Address", "http://host:8080/x"));
    // With no earlier content to take a style from, a new file gets CR LF line breaks.
    EXPECT_EQ(ReadFileBytes(file_), "[Settings]\r\nAddress=http://host:8080/x\r\n");
    EXPECT_EQ(Address(), "http://host:8080/x");
    EXPECT_EQ(folder_.Entries(), std::set<std::string>{"client.ini"});
}

TEST_F(IniFolder, ReadsByThePrivateProfileRules) {
    // Blanks are trimmed before quotes are looked at, so "= 'single' " gives "single", and one
    // matching pair is then removed with the blanks inside it kept. The search stays in the first
    // section of the name: in "first section of the name" a later [Settings] holds the key, yet
    // the default comes back.
    const struct {
        const char* what;
        std::string file;
        std::string expected;
    } cases[] = {
        {"plain", "[Settings]\nAddress=v", "v"},
        {"CR LF", "[Settings]\r\nAddress=v\r\n", "v"},
        {"letter case", "[SETTINGS]\r\naddress=v\r\n", "v"},
        {"blanks around names and value", "  [ Settings ]  \n \tAddress \t=  x y \t\n", "x y"},
        {"double quotes", "[Settings]\nAddress=\"quoted\"", "quoted"},
        {"single quotes", "[Settings]\nAddress= 'single' ", "single"},
        {"blanks kept inside quotes", "[Settings]\nAddress=\" a \"", " a "},
        {"unmatched quotes stay", "[Settings]\nAddress=\"mixed'", "\"mixed'"},
        {"lone quote stays", "[Settings]\nAddress=\"", "\""},
        {"empty quotes", "[Settings]\nAddress=\"\"", ""},
        {"empty value", "[Settings]\nAddress=", ""},
        {"equals sign in value", "[Settings]\nAddress=a=b", "a=b"},
        {"semicolon inside a value", "[Settings]\nAddress=a ;b", "a ;b"},
        {"text after the section's bracket", "[Settings] ; note\nAddress=v", "v"},
        {"UTF-8 mark before the first line", "\xEF\xBB\xBF[Settings]\nAddress=v", "v"},
        {"comment line", "[Settings]\n;Address=c\n  ; Address=d\nAddress=v", "v"},
        {"only a comment", "[Settings]\n;Address=c\n", "default"},
        {"other section", "[Other]\nAddress=o\n", "default"},
        {"entry before any section", "Address=g\n[Settings]\n", "default"},
        {"entry in the next section", "[Settings]\n[Next]\nAddress=n", "default"},
        {"first section of the name", "[Settings]\nName=x\n[Settings]\nAddress=second", "default"},
        {"first entry of the key", "[Settings]\nAddress=1\nAddress=2", "1"},
        {"similar names", "[Settings2]\nAddress=a\n[Settings]\nAddresses=b\n", "default"},
        {"section without closing bracket", "[Settings\nAddress=v", "default"},
        {"empty file", "", "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.file);
        EXPECT_EQ(Address(), c.expected);
    }
}

TEST_F(IniFolder, ValuesAndDefaultsAreCutTo1023Bytes) {
    const std::string e = "\xC3\xA9";         // two bytes
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    // The limit counts bytes but does not split a UTF-8 character. 1021 bytes plus a two-byte
    // character make exactly 1023 and fit; 1022 plus two would make 1024, so the whole character
    // goes and 1022 remain. Likewise 1021 plus three gives 1021. Stray continuation bytes belong
    // to no character and are cut at the limit: 1000 plus 23.
    const struct {
        const char* what;
        std::string value;
        std::string expected;
    } cases[] = {
        {"1500 characters", std::string(1500, 'a'), std::string(1023, 'a')},
        {"exactly 1023", std::string(1023, 'b'), std::string(1023, 'b')},
        {"1024", std::string(1024, 'c'), std::string(1023, 'c')},
        {"sequence ends at the limit", std::string(1021, 'd') + e + "x",
         std::string(1021, 'd') + e},
        {"sequence across the limit", std::string(1022, 'f') + e, std::string(1022, 'f')},
        {"three bytes across the limit", std::string(1021, 'g') + euro, std::string(1021, 'g')},
        {"bytes that are no UTF-8", std::string(1000, 'h') + std::string(100, '\x80'),
         std::string(1000, 'h') + std::string(23, '\x80')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put("[Settings]\r\nAddress=" + c.value + "\r\n");
        EXPECT_EQ(Address(), c.expected);
        // With the file gone, the same text is passed as the default and has to be cut in the same
        // way.
        fs::remove(file_);
        EXPECT_EQ(Address(c.value), c.expected);
    }
}

// ------------------------------------------------------------------------------------------
// Writing

TEST_F(IniFolder, WritesChangeOnlyTheOneLine) {
    // New lines take the file's own kind of break, and CR LF where it has none. An entry added
    // after an unfinished last line first gives that line its break and stays unfinished itself,
    // while a new section ends with a break. The last two rows show quotes being added so that
    // reading, which strips one pair, gives the value back unchanged.
    const struct {
        const char* what;
        std::string before;
        std::string value;
        std::string after;
    } cases[] = {
        {"replaced among comments and sections, CR LF",
         "; top\r\n[Other]\r\nAddress=keep\r\n\r\n[Settings]\r\nName = x\r\n"
         "Address = old ; tail\r\nTail=1\r\n\r\n[Last]\r\nk=v",
         "new",
         "; top\r\n[Other]\r\nAddress=keep\r\n\r\n[Settings]\r\nName = x\r\n"
         "Address=new\r\nTail=1\r\n\r\n[Last]\r\nk=v"},
        {"added after the section's last entry, LF",
         "[Settings]\nName=x\n\n; about Other\n[Other]\nk=v\n", "new",
         "[Settings]\nName=x\nAddress=new\n\n; about Other\n[Other]\nk=v\n"},
        {"last line without a break, replaced", "[Settings]\nAddress=old", "new",
         "[Settings]\nAddress=new"},
        {"last line without a break, added", "[Settings]\r\nName=x", "new",
         "[Settings]\r\nName=x\r\nAddress=new"},
        {"section header alone", "[Settings]\n", "new", "[Settings]\nAddress=new\n"},
        {"section added after a last line without a break", "[Other]\nk=v", "new",
         "[Other]\nk=v\n[Settings]\nAddress=new\n"},
        {"no line break anywhere", "; only", "new", "; only\r\n[Settings]\r\nAddress=new\r\n"},
        {"letter case and blanks", "  [ settings ]  \r\n  ADDRESS\t=\t old \r\n", "new",
         "  [ settings ]  \r\nAddress=new\r\n"},
        {"first of duplicate keys", "[Settings]\nAddress=first\nAddress=second\n", "new",
         "[Settings]\nAddress=new\nAddress=second\n"},
        {"first of duplicate sections", "[Settings]\nName=x\n[Other]\n[Settings]\nAddress=s\n",
         "new", "[Settings]\nName=x\nAddress=new\n[Other]\n[Settings]\nAddress=s\n"},
        {"entry before any section stays", "Address=global\n[Settings]\n", "new",
         "Address=global\n[Settings]\nAddress=new\n"},
        {"UTF-8 mark kept", "\xEF\xBB\xBF[Settings]\r\nAddress=old\r\n", "new",
         "\xEF\xBB\xBF[Settings]\r\nAddress=new\r\n"},
        {"empty value is written", "[Settings]\r\nAddress=old\r\n", "",
         "[Settings]\r\nAddress=\r\n"},
        {"blanks at the ends are quoted", "[Settings]\n", " padded\t",
         "[Settings]\nAddress=\" padded\t\"\n"},
        {"quotes around the value are quoted", "[Settings]\n", "'x'",
         "[Settings]\nAddress=\"'x'\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.before);
        ASSERT_TRUE(WriteIniString(file_, "Settings", "Address", c.value));
        EXPECT_EQ(ReadFileBytes(file_), c.after);
        // With duplicate keys or sections the write must change the very entry that a read finds
        // first, otherwise the old value would still come back.
        EXPECT_EQ(Address(), c.value);
    }
}

TEST_F(IniFolder, ValuesComeBackAsWritten) {
    // These are values that a plain "key=value" line could lose or alter: reading would trim the
    // outer blanks of " lead" and strip the quotes of "'s'".
    for (const std::string value :
         {"", " lead", "trail ", "\"q\"", "'s'", "\"", "a=b", "x ; y", "caf\xC3\xA9", "[x]"}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(WriteIniString(file_, "Settings", "Address", value));
        EXPECT_EQ(Address(), value);
    }
}

// The form that another platform's profile functions keep when they find it: read, and written
// back in the same form with every other character kept.
TEST_F(IniFolder, Utf16LeFilesAreReadAndWrittenBackInTheirForm) {
    // Values cross between UTF-8 and UTF-16. U+1F600 is the four bytes F0 9F 98 80 in UTF-8 and a
    // surrogate pair in the file. A write is refused where the text cannot be converted in full,
    // as with an odd last byte, an unpaired surrogate or a value of invalid UTF-8, although the
    // old value can still be read there.
    const struct {
        const char* name;
        std::string before;
        std::string read;  // with "default" as the default
        std::string written;
        std::string after;  // the file after writing `written`; empty: refused, left as it was
    } cases[] = {
        {"the key among other sections and characters",
         Utf16Le(u"; \u00e4\u20ac\U0001F600\r\n[Settings]\r\nAddress = http://a/ "
                 u"\r\n[Other]\r\nK=\u00e9\r\n"),
         "http://a/", "http://b/\xC3\xBC",
         Utf16Le(u"; "
                 u"\u00e4\u20ac\U0001F600\r\n[Settings]\r\nAddress=http://b/"
                 u"\u00fc\r\n[Other]\r\nK=\u00e9\r\n")},
        {"no section yet, LF line breaks", Utf16Le(u"[Other]\nK=v"), "default", "x",
         Utf16Le(u"[Other]\nK=v\n[Settings]\nAddress=x\n")},
        {"the mark alone", Utf16Le(u""), "default", "x", Utf16Le(u"[Settings]\r\nAddress=x\r\n")},
        {"a value beyond the basic plane", Utf16Le(u"[Settings]\r\nAddress=\U0001F600\r\n"),
         "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", Utf16Le(u"[Settings]\r\nAddress=\U0001F601\r\n")},
        {"an odd byte at the end", Utf16Le(u"[Settings]\r\nAddress=a\r\n") + "x", "a", "b", ""},
        {"an unpaired surrogate elsewhere",
         Utf16Le(std::u16string(u"[Settings]\r\nAddress=a\r\n;") + char16_t(0xD800) + u"\r\n"), "a",
         "b", ""},
        {"a value that is no UTF-8", Utf16Le(u"[Settings]\r\nAddress=a\r\n"), "a", "\xFF", ""},
        // Not a form the profile functions keep: read as bytes, it has no entry, and a line
        // added in 8-bit text would break it.
        {"a UTF-16 BE file", Utf16Be(u"[Settings]\r\nAddress=a\r\n"), "default", "b", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.before);
        EXPECT_EQ(Address(), c.read);
        // An empty `after` stands for a refusal, so the call must return false and the next check
        // falls back to the bytes of `before`.
        EXPECT_EQ(WriteIniString(file_, "Settings", "Address", c.written), !c.after.empty());
        EXPECT_EQ(ReadFileBytes(file_), c.after.empty() ? c.before : c.after);
    }
}

TEST_F(IniFolder, RefusesWhatWouldChangeTheFilesStructure) {
    const std::string before = "[Settings]\r\nAddress=old\r\n";
    // Each row would be read back as something else. "Add=ress=v" splits at the first equals sign
    // into key "Add", ";Address=v" is a comment, "[Set]tings]" closes the section name at "Set",
    // and a line break in the value could start a section of its own. The row with a NUL passes
    // its length, because a string built from the bare literal would stop at "a".
    const struct {
        const char* section;
        const char* key;
        std::string value;
    } cases[] = {
        {"Settings", "Address", "a\r\n[Evil]"},
        {"Settings", "Address", "a\nb"},
        {"Settings", "Address", std::string("a\0b", 3)},
        {"Settings", "Add=ress", "v"},
        {"Settings", "[Address]", "v"},
        {"Settings", ";Address", "v"},
        {"Set]tings", "Address", "v"},
        {"Settings", " ", "v"},
        {"", "Address", "v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + "/" + c.value);
        Put(before);
        EXPECT_FALSE(WriteIniString(file_, c.section, c.key, c.value));
        EXPECT_EQ(ReadFileBytes(file_), before);
    }
    // A refused write must not leave a temporary file behind either.
    EXPECT_EQ(folder_.Entries(), std::set<std::string>{"client.ini"});
}

// ------------------------------------------------------------------------------------------
// Files that cannot be written

// Permission bits do not stop root, so the unwritable folders here are ones that nobody can
// create files in: a folder that does not exist, a regular file in a folder's place, and the
// kernel's own /proc.
TEST_F(IniFolder, UnwritablePlacesGiveFalse) {
    // A regular file used as a folder: a path through it cannot be opened, whoever runs the test.
    Put("plain file", "notafolder");
    const std::string places[] = {
        folder_.File("missing/client.ini"),
        folder_.File("notafolder/client.ini"),
        folder_.Path().string(),  // a folder in the file's place
        "/proc/quorvane-settings.ini",
    };
    // Reading these places has to give the default as well, including the row where the name is
    // that of a folder.
    for (const std::string& place : places) {
        SCOPED_TRACE(place);
        EXPECT_FALSE(WriteIniString(place, "Settings", "Address", "v"));
        EXPECT_EQ(ReadIniString(place, "Settings", "Address", "default"), "default");
    }
    EXPECT_EQ(ReadFileBytes(folder_.File("notafolder")), "plain file");
    // Neither "missing" nor "client.ini" may appear: a write does not create the folders on the
    // way to its file.
    EXPECT_EQ(folder_.Entries(), (std::set<std::string>{"notafolder"}));
}

TEST(WriteIniString, AnExistingFileInAnUnwritableFolderIsLeftAsItWas) {
    const std::string file = "/proc/version";  // a regular file in a folder nobody writes to
    const std::string before = ReadFileBytes(file);
    // An empty text here would make the comparison after the write prove nothing.
    ASSERT_FALSE(before.empty());
    EXPECT_FALSE(WriteIniString(file, "Settings", "Address", "v"));
    EXPECT_EQ(ReadFileBytes(file), before);
}

TEST_F(IniFolder, AReadOnlyFolderKeepsTheOldFile) {
    // Root could still create files in the folder, so the refusal expected below would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
    Put("[Settings]\r\nAddress=old\r\n");
    // Without the write bit no temporary file can be created here, while read and search
    // permission still let Address open the file and Entries list the folder. The mode of the file
    // itself is not changed, so the write must not fall back to overwriting it in place.
    fs::permissions(folder_.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(WriteIniString(file_, "Settings", "Address", "new"));
    EXPECT_EQ(Address(), "old");
    EXPECT_EQ(folder_.Entries(), std::set<std::string>{"client.ini"});
}

// The settings file in places where it cannot be read or written: reading gives the default at
// once, writing refuses, and nothing on disk changes.
class BadSettingsFolder : public ::testing::Test {
  protected:
    // The immutable flag stops even root from creating, renaming or removing entries in the
    // folder. The result is false where the flag cannot be set, which lets a test skip itself.
    bool SetImmutable(bool on) { return SetFolderImmutable(folder_.Path().string(), on); }

    TTempFolder folder_{"badini"};
};

// What stands in the settings file's place; a FIFO must neither stall the read nor be replaced
// by the write, a device is never written to.
TEST_F(BadSettingsFolder, NoRegularFileInItsPlace) {
    // The target for the link row. It is made before the loop, so "pipe" is among the expected
    // entries in each case.
    ASSERT_EQ(::mkfifo(folder_.File("pipe").c_str(), 0600), 0);
    const struct {
        const char* what;
        // Returns nothing because ASSERT_EQ needs a void function. A failure inside leaves the
        // lambda, not the test.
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
        // Opening a FIFO in the plain way waits for a writer, and /dev/zero never reaches an end.
        // What the name leads to therefore has to be settled before its content is read.
        EXPECT_EQ(ReadIniString(file, "Settings", "Address", "default"), "default");
        EXPECT_FALSE(WriteIniString(file, "Settings", "Address", "v"));
        // fs::status follows links, so for the link rows this is the type of the target. A write
        // that put a regular file in the link's place would show up here.
        EXPECT_EQ(fs::status(file).type(), c.type);
        EXPECT_EQ(folder_.Entries(), (std::set<std::string>{"client.ini", "pipe"}));
        // Removes the link and not what it points to, so "pipe" is still there for the next case.
        fs::remove(file);
    }
}

// A regular file that not even root may read: the kernel's write-only settings. Its old content
// could not be kept, so it is not written; writing this one would set the kernel to work.
TEST(BadSettings, AFileNobodyMayReadIsNotWritten) {
    const std::string file = "/proc/sys/vm/compact_memory";
    struct stat info {};
    // Not every kernel or container offers this file; without it there is nothing to test.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        GTEST_SKIP() << file << " is not here";
    }
    // Guards the premise: if the file could be read, the default expected below would prove
    // nothing about unreadable files.
    ASSERT_NE(::access(file.c_str(), R_OK), 0) << "readable after all";
    EXPECT_EQ(ReadIniString(file, "Settings", "Address", "default"), "default");
    EXPECT_FALSE(WriteIniString(file, "Settings", "Address", "v"));
}

TEST_F(BadSettingsFolder, AnImmutableFolderKeepsTheOldFile) {
    const std::string file = folder_.Write("client.ini", "[Settings]\r\nAddress=old\r\n");
    if (!SetImmutable(true)) GTEST_SKIP() << "this file system or user cannot make it immutable";
    EXPECT_EQ(ReadIniString(file, "Settings", "Address", "default"), "old");
    EXPECT_FALSE(WriteIniString(file, "Settings", "Address", "new"));
    // The flag has to go before the fixture is destroyed, or the folder could not be emptied. The
    // checks above are EXPECT and not ASSERT, so a failure there still reaches this line.
    EXPECT_TRUE(SetImmutable(false));
    EXPECT_EQ(ReadFileBytes(file), "[Settings]\r\nAddress=old\r\n");
    EXPECT_EQ(folder_.Entries(), std::set<std::string>{"client.ini"});
}

// ------------------------------------------------------------------------------------------
// Replacing the file

TEST_F(IniFolder, TheOldFileIsReplacedNotOverwritten) {
    Put("[Settings]\r\nAddress=old\r\n");
    // Opened before the write, so this descriptor stays tied to the old file even after another
    // one takes over its name.
    const int reader = ::open(file_.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(WriteIniString(file_, "Settings", "Address", "new"));
    // Whoever had the old file open still sees it whole.
    char buffer[64] = {};
    // Reads from the start of the old file. Had the write gone into the same file, "Address=new"
    // would appear here.
    const ssize_t n = ::pread(reader, buffer, sizeof buffer, 0);
    ::close(reader);
    // A failed read gives -1, which is turned into an empty string so that the comparison fails
    // cleanly instead of using a huge length.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0),
              "[Settings]\r\nAddress=old\r\n");
    EXPECT_EQ(Address(), "new");
}

TEST_F(IniFolder, ALeftoverTemporaryFileChangesNothing) {
    // What a crash between writing the temporary file and renaming it leaves behind.
    Put("[Settings]\r\nAddress=old\r\n");
    // Shaped like a temporary file of the same settings file. It must not be read, reused or
    // cleaned up by a later write, since it could belong to another writer still at work.
    const std::string leftover = ".client.ini.tmp-1-0-42";
    Put("[Settings]\r\nAddress=half", leftover);
    EXPECT_EQ(Address(), "old");
    ASSERT_TRUE(WriteIniString(file_, "Settings", "Address", "new"));
    EXPECT_EQ(Address(), "new");
    EXPECT_EQ(ReadFileBytes(folder_.File(leftover)), "[Settings]\r\nAddress=half");
    EXPECT_EQ(folder_.Entries(), (std::set<std::string>{"client.ini", leftover}));
}

TEST_F(IniFolder, PermissionsSurviveAndNewFilesFollowTheUmask) {
    Put("[Settings]\r\nAddress=old\r\n");
    // This is mode 0640. A file renamed into place brings its own mode, so the old one has to be
    // carried over to it.
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(WriteIniString(file_, "Settings", "Address", "new"));
    EXPECT_EQ(fs::status(file_).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A new file asks for 0666, and the mask 027 takes away group write and all rights of others,
    // which leaves 0640.
    const mode_t previous = ::umask(027);
    const std::string fresh = folder_.File("fresh.ini");
    // The result is kept and asserted after the mask is put back. The mask belongs to the whole
    // process, and an ASSERT leaving early would pass it on to later tests.
    const bool written = WriteIniString(fresh, "Settings", "Address", "v");
    ::umask(previous);
    ASSERT_TRUE(written);
    EXPECT_EQ(fs::status(fresh).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(IniFolder, ASymbolicLinkStaysALinkAndItsTargetIsWritten) {
    fs::create_directory(folder_.File("real"));
    Put("[Settings]\r\nAddress=old\r\n", "real/target.ini");
    fs::create_symlink("real/target.ini", file_);  // relative to the link's folder
    // Renaming onto the link's own name would replace the link with a regular file and leave the
    // target old, so the write has to find the target first.
    ASSERT_TRUE(WriteIniString(file_, "Settings", "Address", "new"));
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(ReadFileBytes(folder_.File("real/target.ini")), "[Settings]\r\nAddress=new\r\n");

    const std::string dangling = folder_.File("dangling.ini");
    // The target does not exist yet. The write has to create it where the link points and keep the
    // link.
    fs::create_symlink("real/created.ini", dangling);
    ASSERT_TRUE(WriteIniString(dangling, "Settings", "Address", "v"));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(ReadFileBytes(folder_.File("real/created.ini")), "[Settings]\r\nAddress=v\r\n");

    const std::string loop = folder_.File("loop.ini");
    // The link points to itself, so following it never reaches a file. The write has to give up
    // instead of going round for ever.
    fs::create_symlink("loop.ini", loop);
    EXPECT_FALSE(WriteIniString(loop, "Settings", "Address", "v"));
}

// ------------------------------------------------------------------------------------------
// Hostile content

// Bytes of every value, with CR, LF and NUL among them, from a fixed sequence; '[' is left out
// so that no section header appears by chance.
std::string Garbage(size_t size) {
    std::string bytes;
    // A fixed start value gives the same bytes on each run, so a failure can be repeated.
    uint32_t state = 12345;
    while (bytes.size() < size) {
        // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on.
        state = state * 1103515245 + 12345;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after a short
        // cycle.
        const char c = static_cast<char>(state >> 16);
        // A skipped '[' adds nothing and the loop counts the bytes kept, so the result still has
        // exactly `size` bytes.
        if (c != '[') bytes += c;
    }
    return bytes;
}

TEST_F(IniFolder, BinaryGarbageIsNeverCorrupted) {
    const std::string garbage = Garbage(200000);

    // No section in it: the new one goes after it, in the style of its first line break.
    const std::string alone = "bin\r\n" + garbage + "x";
    Put(alone);
    EXPECT_EQ(Address(), "default");
    ASSERT_TRUE(WriteIniString(file_, "Settings", "Address", "v"));
    // The text ends in "x" with no line break, so one has to be added before the new header.
    // "bin\r\n" at the start settles on CR LF, whatever single CR or LF bytes follow in the
    // garbage.
    EXPECT_EQ(ReadFileBytes(file_), alone + "\r\n[Settings]\r\nAddress=v\r\n");

    // The section before it: only its entry line changes.
    Put("[Settings]\r\nAddress=old\r\n" + garbage);
    EXPECT_EQ(Address(), "old");
    ASSERT_TRUE(WriteIniString(file_, "Settings", "Address", "new"));
    // The garbage counts as part of [Settings] here, since no other header follows. It still has
    // to come through byte for byte, NUL bytes included.
    EXPECT_EQ(ReadFileBytes(file_), "[Settings]\r\nAddress=new\r\n" + garbage);
}

TEST_F(IniFolder, MegabyteLines) {
    // 1 << 20 is 1048576 bytes, far beyond the 1023 that a read returns, so the lines also outgrow
    // any buffer sized for a value.
    const std::string longOther = std::string(1 << 20, 'x');
    const std::string longValue = std::string(1 << 20, 'y');
    Put("[Other]\r\nlong=" + longOther + "\r\n[Settings]\r\nAddress=" + longValue + "\r\n");
    EXPECT_EQ(Address(), std::string(1023, 'y'));
    ASSERT_TRUE(WriteIniString(file_, "Settings", "Address", "new"));
    // The whole old line has to go, not just the part a read returns: a writer working with the
    // cut value would leave the other 1047553 bytes of it in the file.
    EXPECT_EQ(ReadFileBytes(file_),
              "[Other]\r\nlong=" + longOther + "\r\n[Settings]\r\nAddress=new\r\n");
}

}  // namespace
