#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "text/TextFileLoader.h"
#include "common/Exceptions.h"
#include "text/WideText.h"

namespace {

namespace fs = std::filesystem;

std::string Narrow(const std::u16string& text) {
    return WideToNarrow(text);
}

// A fresh folder per test, which is also the current folder while the test runs, so that
// relative names are resolved inside it.
class LoaderFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "loader-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(folder_);
        cwd_ = fs::current_path().string();  // as the system reports it
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    fs::path folder_;
    fs::path previous_;
    std::string cwd_;
};

// ------------------------------------------------------------------------------------------
// Decoding, splitting and joining

enum class Failure { None, NotUtf8, Nul };

struct DecodeCase {
    const char* what;
    std::string bytes;
    std::u16string text;
    Failure failure = Failure::None;
    size_t offset = 0;
};

std::string Bom8(const std::string& body) {
    return "\xEF\xBB\xBF" + body;
}
std::string Le(const std::string& body) {
    return "\xFF\xFE" + body;
}
std::string Be(const std::string& body) {
    return "\xFE\xFF" + body;
}

std::string ExpectedMessage(const DecodeCase& c, const std::string& name) {
    const std::string reason = c.failure == Failure::NotUtf8 ? "\" is not valid UTF-8 at byte "
                                                             : "\" holds a NUL character at byte ";
    return "File \"" + name + reason + std::to_string(c.offset);
}

const std::vector<DecodeCase>& DecodeCases() {
    using std::string_literals::operator""s;
    static const std::vector<DecodeCase> cases = {
        {"empty file", "", u""},
        {"no final break", "abc", u"abc\r\n"},
        {"LF only", "a\nb\n", u"a\r\nb\r\n"},
        {"CR only", "a\rb", u"a\r\nb\r\n"},
        {"empty line at the end", "a\n\n", u"a\r\n\r\n"},
        {"CR LF already", "a\r\nb\r\n", u"a\r\nb\r\n"},
        {"CR CR LF", "a\r\r\nb", u"a\r\n\r\nb\r\n"},
        {"LF CR", "a\n\rb", u"a\r\n\r\nb\r\n"},
        {"breaks only", "\n\r\n\r", u"\r\n\r\n\r\n"},
        {"UTF-16 LE with mark", Le("A\0B\0\r\0\n\0"s), u"AB\r\n"},
        {"UTF-16 LE mark alone", "\xFF\xFE", u""},
        {"UTF-16 LE mark and one byte",
         "\xFF\xFE"
         "A",
         u""},
        {"UTF-16 LE odd last byte", Le("A\0B"s), u"A\r\n"},
        {"UTF-16 LE lone surrogate kept", Le("\x00\xD8"s), u"\xD800\r\n"},
        {"UTF-16 BE", Be("\0A\x20\xAC\0\r"s), u"A\u20AC\r\n"},
        {"UTF-16 BE mark alone", "\xFE\xFF", u""},
        {"UTF-8 mark and a line", Bom8("h\xC3\xA9llo\n"), u"h\u00E9llo\r\n"},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", u""},
        {"UTF-8 four bytes then break", Bom8("\xF0\x9F\x98\x80\n"), u"\U0001F600\r\n"},
        {"UTF-8 four bytes at the end", Bom8("x\xF4\x8F\xBF\xBF"), u"x\U0010FFFF\r\n"},
        {"UTF-8 mark, lone C3", Bom8("a\xC3"), u"", Failure::NotUtf8, 4},
        {"UTF-8 mark, bad continuation", Bom8("ab\xC3\x28"), u"", Failure::NotUtf8, 5},
        {"UTF-8 mark, truncated three bytes", Bom8("\xE2\x82"), u"", Failure::NotUtf8, 3},
        {"UTF-8 mark, over-long two bytes", Bom8("\xC0\xAF"), u"", Failure::NotUtf8, 3},
        {"UTF-8 mark, over-long three bytes", Bom8("\xE0\x80\xAF"), u"", Failure::NotUtf8, 3},
        {"UTF-8 mark, over-long four bytes", Bom8("\xF0\x8F\xBF\xBF"), u"", Failure::NotUtf8, 3},
        {"UTF-8 mark, surrogate", Bom8("\xED\xA0\x80"), u"", Failure::NotUtf8, 3},
        {"UTF-8 mark, above U+10FFFF", Bom8("\xF4\x90\x80\x80"), u"", Failure::NotUtf8, 3},
        {"UTF-8 mark, F5 lead", Bom8("\xF5\x80\x80\x80"), u"", Failure::NotUtf8, 3},
        {"UTF-8 mark, stray continuation", Bom8("ok\n\x80"), u"", Failure::NotUtf8, 6},
        {"UTF-8 mark, fault far in", Bom8(std::string(5000, 'a') + "\xC3"), u"", Failure::NotUtf8,
         5003},
        {"UTF-8 mark, NUL", Bom8("a\0b"s), u"", Failure::Nul, 4},
        {"UTF-8 mark, malformed before NUL", Bom8("\xC3\0"s), u"", Failure::NotUtf8, 3},
        {"UTF-8 without mark", "caf\xC3\xA9\n", u"caf\u00E9\r\n"},
        {"UTF-8 without mark, four bytes", "\xF0\x9F\x98\x80", u"\U0001F600\r\n"},
        {"Windows-1252", "\x80 \xE9 \x81\x8D\x8F\x90\x9D \x9F\xFF",
         u"\u20AC \u00E9 \u0081\u008D\u008F\u0090\u009D \u0178\u00FF\r\n"},
        {"Windows-1252 once one byte is not UTF-8", "caf\xC3\xA9 \xE9",
         u"caf\u00C3\u00A9 \u00E9\r\n"},
        {"over-long form without mark is Windows-1252", "\xC0\xAF", u"\u00C0\u00AF\r\n"},
        {"one byte FF", "\xFF", u"\u00FF\r\n"},
        {"two bytes that are no mark", "\xEF\xBB", u"\u00EF\u00BB\r\n"},
        {"NUL without mark", "ab\0cd"s, u"", Failure::Nul, 2},
        {"NUL in Windows-1252", "\xE9\n\0"s, u"", Failure::Nul, 2},
        {"NUL far in", std::string(1000, 'a') + "\0"s, u"", Failure::Nul, 1000},
        {"NUL in UTF-16 LE", Le("a\0\0\0b\0"s), u"", Failure::Nul, 4},
        {"NUL in UTF-16 BE", Be("\0a\0\0"s), u"", Failure::Nul, 4},
        {"NUL far in UTF-16 LE", Le(std::string(200, 'a') + "\0\0"s + std::string(40, 'b')), u"",
         Failure::Nul, 202},
    };
    return cases;
}

void CheckOutcome(const DecodeCase& c, const std::string& name,
                  const std::function<std::u16string()>& load) {
    if (c.failure == Failure::None) {
        EXPECT_EQ(Narrow(load()), Narrow(c.text));
        return;
    }
    try {
        const std::u16string text = load();
        ADD_FAILURE() << "no failure; text " << Narrow(text);
    } catch (const EFOpenError& e) {
        ADD_FAILURE() << "open error " << e.Message();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), ExpectedMessage(c, name));
    }
}

TEST(DecodeFileText, Table) {
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.what);
        CheckOutcome(c, "/data/f.txt", [&] { return DecodeFileText(c.bytes, "/data/f.txt"); });
    }
}

TEST_F(LoaderFolder, FilesGiveTheSameTextsAndFailures) {
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.what);
        Write("case.txt", c.bytes);
        CheckOutcome(c, cwd_ + "/case.txt", [] { return LoadFileText("case.txt"); });
    }
}

// ------------------------------------------------------------------------------------------
// Wide runs are processed in blocks; a character or a line break may straddle any boundary.

struct FileEncoding {
    const char* name;
    std::function<std::string(const std::u16string&)> encode;
    bool canHoldAstral;
};

std::string Utf16Bytes(const std::u16string& text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t c : text) {
        const char high = static_cast<char>(c >> 8);
        const char low = static_cast<char>(c & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// Only what the texts below use: ASCII, U+00E9 and the euro sign.
std::string Cp1252Bytes(const std::u16string& text) {
    std::string bytes;
    for (const char16_t c : text) bytes += c == u'\u20AC' ? '\x80' : static_cast<char>(c);
    return bytes;
}

const std::vector<FileEncoding>& FileEncodings() {
    static const std::vector<FileEncoding> encodings = {
        {"UTF-8 with mark", [](const std::u16string& t) { return Bom8(Narrow(t)); }, true},
        {"UTF-8 without mark", [](const std::u16string& t) { return Narrow(t); }, true},
        {"UTF-16 LE", [](const std::u16string& t) { return Utf16Bytes(t, false); }, true},
        {"UTF-16 BE", [](const std::u16string& t) { return Utf16Bytes(t, true); }, true},
        {"Windows-1252", Cp1252Bytes, false},
    };
    return encodings;
}

struct Piece {
    std::u16string inFile;
    std::u16string sent;
    bool endsWithBreak;
    bool astral;
};

TEST(DecodeFileText, PiecesAtEveryPositionOfARun) {
    const std::vector<Piece> pieces = {
        {u"\u00E9", u"\u00E9", false, false},
        {u"\u20AC", u"\u20AC", false, false},
        {u"\U0001F600", u"\U0001F600", false, true},
        {u"\r\n", u"\r\n", true, false},
        {u"\r", u"\r\n", true, false},
        {u"\n", u"\r\n", true, false},
        {u"\r\r\n", u"\r\n\r\n", true, false},
        {u"\n\r", u"\r\n\r\n", true, false},
    };
    for (const FileEncoding& encoding : FileEncodings()) {
        for (const Piece& piece : pieces) {
            if (piece.astral && !encoding.canHoldAstral) continue;
            for (size_t before = 0; before <= 40; ++before) {
                for (const size_t after : {0, 1, 19}) {
                    const std::u16string head(before, u'x');
                    const std::u16string tail(after, u'y');
                    const bool closed = after == 0 && piece.endsWithBreak;
                    const std::u16string expected =
                        head + piece.sent + tail + (closed ? u"" : u"\r\n");
                    SCOPED_TRACE(std::string(encoding.name) + ", piece " + Narrow(piece.inFile) +
                                 " with " + std::to_string(before) + " characters before and " +
                                 std::to_string(after) + " after");
                    const std::string bytes = encoding.encode(head + piece.inFile + tail);
                    ASSERT_EQ(Narrow(DecodeFileText(bytes, "f")), Narrow(expected));
                }
            }
        }
    }
}

std::u16string Repeat(const std::u16string& text, size_t times) {
    std::u16string result;
    for (size_t i = 0; i < times; ++i) result += text;
    return result;
}

TEST_F(LoaderFolder, LongFilesInEveryEncoding) {
    // An odd line length moves the characters across every block boundary in turn.
    const std::u16string astralLine = u"Gr\u00FC\u00DFe \U0001F600 \u20AC x\rsecond\nthird\r\n\n";
    const std::u16string astralSent =
        u"Gr\u00FC\u00DFe \U0001F600 \u20AC x\r\nsecond\r\nthird\r\n\r\n";
    const std::u16string plainLine = u"caf\u00E9 \u20AC\rsecond line\n\r\nend\r\r\n";
    const std::u16string plainSent = u"caf\u00E9 \u20AC\r\nsecond line\r\n\r\nend\r\n\r\n";
    for (const FileEncoding& encoding : FileEncodings()) {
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

TEST_F(LoaderFolder, RunsOfNonAsciiLongerThanABlock) {
    // Whole blocks without a single ASCII byte, then a fault deep inside such a run.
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
    fs::create_directory(folder_ / "real");
    fs::create_directory_symlink(folder_ / "real", folder_ / "link");
    EXPECT_EQ(OpenFailure("link/missing.txt"),
              "Cannot open file \"" + cwd_ + "/link/missing.txt\". No such file or directory");
    Write("real/present.txt", "x");
    EXPECT_EQ(Narrow(LoadFileText("link/present.txt")), "x\r\n");
}

TEST_F(LoaderFolder, AnythingButARegularFileIsRefusedWithoutWaiting) {
    fs::create_directory(folder_ / "sub");
    ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);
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

}  // namespace
