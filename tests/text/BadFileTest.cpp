// Send file's loading against files that are hostile or broken: one nobody may read, huge sparse
// files full of zeros, and a file rewritten while it is read. Directories, FIFOs, devices,
// missing and empty files are covered with the loader's own tests.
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

#include "text/TextFileLoader.h"
#include "common/Exceptions.h"

namespace {

namespace fs = std::filesystem;

class BadFileFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "badfile-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    fs::path folder_;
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

// Permission bits do not bind root, but the kernel's write-only settings under /proc/sys refuse
// reading to root as well: a regular file that nobody may read.
TEST_F(BadFileFolder, AFileWithoutReadRightsCannotBeOpened) {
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
TEST_F(BadFileFolder, SparseTwoGibibyteFilesFailAtTheirFirstNul) {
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
TEST_F(BadFileFolder, LongFilesGiveTheVerdictOfTheirWholeContent) {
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
TEST_F(BadFileFolder, AFileRewrittenWhileItIsRead) {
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
