// LoadFileText: files in every encoding and their failures as the decoder gives them, names as
// the messages show them, and files that are hostile or broken: anything but a regular file,
// one nobody may read, huge sparse files full of zeros, and a file rewritten while it is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FileTextCases.h"
#include "TempFolder.h"
#include "common/Exceptions.h"
#include "text/TextFileLoader.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder per test, which is also the current folder while the test runs, so that
// relative names are resolved inside it.
class LoaderFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = fs::current_path();
        fs::current_path(folder_.Path());
        cwd_ = fs::current_path().string();  // as the system reports it
    }
    void TearDown() override { fs::current_path(previous_); }
    std::string Write(const std::string& name, const std::string& bytes) {
        return folder_.Write(name, bytes);
    }

    TTempFolder folder_{"loader"};
    fs::path previous_;
    std::string cwd_;
};

// The message of the exception LoadFileText raises, or a note that it raised none.
std::string LoadFailure(const std::string& name) {
    try {
        LoadFileText(name);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(loaded)";
}

// ------------------------------------------------------------------------------------------
// Decoding, splitting and joining

TEST_F(LoaderFolder, FilesGiveTheSameTextsAndFailures) {
    for (const TDecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.what);
        Write("case.txt", c.bytes);
        CheckOutcome(c, cwd_ + "/case.txt", [] { return LoadFileText("case.txt"); });
    }
}

// ------------------------------------------------------------------------------------------
// Long files

std::u16string Repeat(const std::u16string& text, size_t times) {
    std::u16string result;
    for (size_t i = 0; i < times; ++i) result += text;
    return result;
}

TEST_F(LoaderFolder, LongFilesInEveryEncoding) {
    // An odd line length moves the characters across every place of the decoder's 8-byte step.
    const std::u16string astralLine = u"Gr\u00FC\u00DFe \U0001F600 \u20AC x\rsecond\nthird\r\n\n";
    const std::u16string astralSent =
        u"Gr\u00FC\u00DFe \U0001F600 \u20AC x\r\nsecond\r\nthird\r\n\r\n";
    const std::u16string plainLine = u"caf\u00E9 \u20AC\rsecond line\n\r\nend\r\r\n";
    const std::u16string plainSent = u"caf\u00E9 \u20AC\r\nsecond line\r\n\r\nend\r\n\r\n";
    for (const TFileEncoding& encoding : FileEncodings()) {
        SCOPED_TRACE(encoding.name);
        const std::u16string& line = encoding.canHoldAstral ? astralLine : plainLine;
        const std::u16string& sent = encoding.canHoldAstral ? astralSent : plainSent;
        const std::string bytes = encoding.encode(Repeat(line, 3001) + u"last");
        Write("long.txt", bytes);
        const std::u16string text = LoadFileText("long.txt");
        ASSERT_EQ(text.size(), sent.size() * 3001 + 6);
        EXPECT_TRUE(text == Repeat(sent, 3001) + u"last\r\n");
    }
}

TEST_F(LoaderFolder, LongRunsWithoutAscii) {
    // Thousands of characters without a single ASCII byte, then a fault deep inside such a run.
    const std::u16string cyrillic = Repeat(u"\u0416\u20AC\U0001F600", 3000);
    Write("run.txt", Narrow(cyrillic) + "\n");
    EXPECT_TRUE(LoadFileText("run.txt") == cyrillic + u"\r\n");

    const std::string accents(9000, '\xE9');
    Write("run.txt", accents);
    EXPECT_TRUE(LoadFileText("run.txt") == std::u16string(9000, u'\u00E9') + u"\r\n");

    Write("run.txt", Bom8(Narrow(cyrillic) + "\xE9" + Narrow(cyrillic)));
    const size_t faultAt = 3 + Narrow(cyrillic).size();
    try {
        LoadFileText("run.txt");
        ADD_FAILURE() << "malformed UTF-8 accepted";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find(std::to_string(faultAt)), std::string::npos) << e.Message();
    }
}

// ------------------------------------------------------------------------------------------
// Files that cannot be opened

std::string OpenFailure(const std::string& name) {
    try {
        LoadFileText(name);
    } catch (const EFOpenError& e) {
        return e.Message();
    }
    return "no open error";
}

TEST_F(LoaderFolder, MissingFileNamedByItsAbsolutePath) {
    const std::string expected =
        "Cannot open file \"" + cwd_ + "/missing.txt\". No such file or directory";
    EXPECT_EQ(OpenFailure("missing.txt"), expected);
    EXPECT_EQ(OpenFailure("./missing.txt"), expected);
    EXPECT_EQ(OpenFailure(cwd_ + "//missing.txt"), expected);
    EXPECT_EQ(OpenFailure("nowhere/missing.txt"),
              "Cannot open file \"" + cwd_ + "/nowhere/missing.txt\". No such file or directory");
}

TEST_F(LoaderFolder, SymbolicLinksStayInTheName) {
    fs::create_directory(folder_.Path() / "real");
    fs::create_directory_symlink(folder_.Path() / "real", folder_.Path() / "link");
    EXPECT_EQ(OpenFailure("link/missing.txt"),
              "Cannot open file \"" + cwd_ + "/link/missing.txt\". No such file or directory");
    Write("real/present.txt", "x");
    EXPECT_EQ(Narrow(LoadFileText("link/present.txt")), "x\r\n");
}

TEST_F(LoaderFolder, AnythingButARegularFileIsRefusedWithoutWaiting) {
    fs::create_directory(folder_.Path() / "sub");
    ASSERT_EQ(::mkfifo((folder_.Path() / "pipe").c_str(), 0600), 0);
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"sub", "Cannot open file \"" + cwd_ + "/sub\". Is a directory"},
        {"pipe", "Cannot open file \"" + cwd_ + "/pipe\". Is a FIFO, not a regular file"},
        {"/dev/null", "Cannot open file \"/dev/null\". Is a character device, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpenFailure(c.name), c.expected);
    }
}

// ------------------------------------------------------------------------------------------
// Hostile and broken files

// Permission bits do not bind root, but the kernel's write-only settings under /proc/sys refuse
// reading to root as well: a regular file that nobody may read.
TEST_F(LoaderFolder, AFileWithoutReadRightsCannotBeOpened) {
    std::vector<std::string> names;
    const std::string kernelSetting = "/proc/sys/vm/compact_memory";
    struct stat info {};
    if (::stat(kernelSetting.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        names.push_back(kernelSetting);
    }
    if (::geteuid() != 0) {
        const std::string locked = Write("locked.txt", "secret");
        fs::permissions(locked, fs::perms::none);
        names.push_back(locked);
    }
    if (names.empty()) GTEST_SKIP() << "no file that this user cannot read";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LoadFailure(name), "Cannot open file \"" + name + "\". Permission denied");
    }
}

// Peak resident memory in KiB since the last reset; nullopt where the kernel offers no reset.
class PeakMemory {
  public:
    static bool Reset() {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        return clear.good();
    }
    static long KiB(const char* field) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
        }
        return -1;
    }
};

// A 2 GiB file of zeros after a few bytes: the NUL rule decides it within the first bytes, so
// it must fail without the 2 GiB ever being read into memory.
TEST_F(LoaderFolder, SparseTwoGibibyteFilesFailAtTheirFirstNul) {
    constexpr off_t kSize = off_t{2} << 30;
    const struct {
        const char* what;
        std::string start;
        size_t nulAt;
    } cases[] = {
        {"zeros only", "", 0},
        {"text, then zeros", "some text\r\n", 11},
        {"UTF-8 mark, then zeros", "\xEF\xBB\xBF", 3},
        {"UTF-16 LE mark, then zeros", "\xFF\xFE", 2},
        {"UTF-16 BE mark and a character, then zeros", std::string("\xFE\xFF\0A", 4), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = Write("sparse.txt", c.start);
        ASSERT_EQ(::truncate(name.c_str(), kSize), 0);
        if (!PeakMemory::Reset()) GTEST_SKIP() << "the kernel cannot reset the peak memory";
        const long before = PeakMemory::KiB("VmRSS:");
        EXPECT_EQ(LoadFailure(name),
                  "File \"" + name + "\" holds a NUL character at byte " + std::to_string(c.nulAt));
        const long grown = PeakMemory::KiB("VmHWM:") - before;
        EXPECT_LT(grown, 64 * 1024) << "peak memory grew by " << grown << " KiB";
        fs::remove(name);
    }
}

// Past the first look the decoder alone decides; within it the look must give the same verdict
// as the whole file: the first fault in the file, a zero byte that is no U+0000 passed over.
TEST_F(LoaderFolder, LongFilesGiveTheVerdictOfTheirWholeContent) {
    using std::string_literals::operator""s;
    const std::string filler(100000, 'x');
    const std::string wideFiller = [] {
        std::string units;
        for (int i = 0; i < 50000; ++i) units += "x\0"s;
        return units;
    }();
    const struct {
        const char* what;
        std::string bytes;
        std::string failure;  // after the quoted name
    } cases[] = {
        {"NUL beyond the first look", filler + "\0"s, " holds a NUL character at byte 100000"},
        {"malformed UTF-8 before an early NUL", "\xEF\xBB\xBF" + "ab\xC3("s + "\0"s + filler,
         " is not valid UTF-8 at byte 5"},
        {"early NUL after a UTF-8 mark", "\xEF\xBB\xBF" + "ab\0"s + filler,
         " holds a NUL character at byte 5"},
        {"UTF-16 zero bytes across two units", "\xFF\xFE" + "A\0\0B"s + wideFiller, "(loaded)"},
        {"UTF-16 LE NUL beyond the first look", "\xFF\xFE" + wideFiller + "\0\0"s,
         " holds a NUL character at byte 100002"},
        {"Windows-1252 byte before an early NUL", "caf\xE9\0"s + filler,
         " holds a NUL character at byte 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = Write("long.txt", c.bytes);
        const std::string failure = LoadFailure(name);
        EXPECT_EQ(failure,
                  c.failure == "(loaded)" ? c.failure : "File \"" + name + "\"" + c.failure);
    }
}

// A writer keeps replacing the content in place (truncate, then write) with a long run of 'a'
// or a short run of 'b' while the file is loaded again and again. Each load sees the file at
// some moment or in passing from one state to the next: never more bytes than the longest
// content, never a byte that was not written, never a crash.
TEST_F(LoaderFolder, AFileRewrittenWhileItIsRead) {
    const std::string longText(1 << 20, 'a');
    const std::string shortText(1000, 'b');
    const std::string name = Write("changing.txt", longText);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 0; round < 20000 && !done; ++round) {
            const std::string& text = round % 2 == 0 ? shortText : longText;
            const int fd = ::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) continue;
            (void)!::write(fd, text.data(), text.size());
            ::close(fd);
        }
        done = true;
    });
    for (int load = 0; load < 300 && !done; ++load) {
        SCOPED_TRACE(load);
        try {
            const std::u16string text = LoadFileText(name);
            ASSERT_LE(text.size(), longText.size() + 2);
            if (text.empty()) continue;  // caught between truncate and write
            ASSERT_EQ(text.substr(text.size() - 2), u"\r\n");
            ASSERT_EQ(text.find_first_not_of(u"ab"), text.size() - 2);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message();
        }
    }
    done = true;
    writer.join();
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Streams without a size to go by (standard input)

namespace streams {

// A stream that hands out `bytes` at most `piece` bytes a read, and then, when `repeat` is not
// empty, `repeat` over and over without end; it counts what it handed out.
struct TStream {
    std::string bytes = {};
    size_t piece = 3;
    std::string repeat = {};
    size_t given = 0;

    size_t Read(char* data, size_t size) {
        size_t put = 0;
        while (put < std::min(size, piece)) {
            const size_t at = given + put;
            if (at < bytes.size()) {
                data[put++] = bytes[at];
            } else if (!repeat.empty()) {
                data[put++] = repeat[(at - bytes.size()) % repeat.size()];
            } else {
                break;
            }
        }
        given += put;
        return put;
    }
};

std::u16string Load(TStream& stream, size_t mostBytes) {
    return LoadStreamText(
        "standard input", [&stream](char* data, size_t size) { return stream.Read(data, size); },
        mostBytes);
}

// Read in small pieces, a stream gives the texts and failures a file of its bytes gives.
TEST(StreamText, GivesWhatAFileOfItsBytesGives) {
    for (const TDecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.what);
        TStream stream{.bytes = c.bytes};
        CheckOutcome(c, "standard input", [&stream] { return Load(stream, 1 << 20); });
    }
}

// A stream is held whole before it is decoded; one longer than the limit fails as too large
// after reading little more than the limit, and one that starts with a NUL fails at its first
// look, as a file does, however long it goes on.
TEST(StreamText, EndsAtItsLimitOrAtItsFirstNul) {
    using std::string_literals::operator""s;
    constexpr size_t kLimit = 1 << 20;
    const std::string tooLarge = "File \"standard input\" is too large to load (more than " +
                                 std::to_string(kLimit) + " bytes)";
    const struct {
        const char* what;
        TStream stream;
        std::string failure = "";  // empty: loaded
        size_t mostRead = kLimit + 64 * 1024;
    } cases[] = {
        {.what = "exactly the limit", .stream = {.bytes = std::string(kLimit, 'x'), .piece = 4096}},
        {.what = "a byte beyond the limit",
         .stream = {.bytes = std::string(kLimit + 1, 'x'), .piece = 4096},
         .failure = tooLarge},
        {.what = "without end", .stream = {.piece = 65536, .repeat = "y\n"}, .failure = tooLarge},
        {.what = "zeros without end",
         .stream = {.piece = 65536, .repeat = "\0"s},
         .failure = "File \"standard input\" holds a NUL character at byte 0",
         .mostRead = 128 * 1024},
        {.what = "text, then zeros without end",
         .stream = {.bytes = "ab\r\n", .piece = 4096, .repeat = "\0"s},
         .failure = "File \"standard input\" holds a NUL character at byte 4",
         .mostRead = 128 * 1024},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        std::string failure;
        try {
            Load(c.stream, kLimit);
        } catch (const Exception& e) {
            failure = e.Message();
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_LE(c.stream.given, c.mostRead);
    }
}

}  // namespace streams
