#include "settings/IniUtils.h"

#include <unicode/ucnv.h>

#include <exception>
#include <optional>
#include <string_view>

#include "common/AsciiText.h"
#include "common/TrimText.h"
#include "settings/AtomicFile.h"
#include "settings/SettingsLocation.h"
#include "text/WideText.h"

// The INI rules of the private-profile functions that the settings file has always been read
// and written with:
// - lines end at LF or CR LF (a lone CR is part of its line); a line whose first non-blank
// character is ";" is a comment;
// - "[name]" opens a section, "key=value" is an entry; names compare without regard to ASCII
//   letter case; blanks (space, tab) around names and values do not count;
// - a value in matching double or single quotes loses them;
// - only the first section of a name counts, and in it only the first entry of a key;
// - a UTF-8 byte-order mark before the first line is not part of it;
// - a file that starts with a UTF-16 LE byte-order mark holds UTF-16 LE text, and a write keeps
//   it in that form; one with a UTF-16 BE mark is read as bytes and never written.
// A write changes the one entry line, or adds one after the last line of the section that is
// neither blank nor a comment, and leaves every other byte as it was.

namespace {

constexpr size_t kMaxValueBytes = 1023;

// A CR that no LF follows is part of its line's content, but counts as blank around a name or
// value, as it always has.
constexpr std::string_view kIniBlanks = " \t\r";

bool IsBlank(char c) {
    return kIniBlanks.find(c) != std::string_view::npos;
}

std::string_view Trim(std::string_view text) {
    return TrimBlanks(text, kIniBlanks);
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

bool HasMatchingQuotes(std::string_view value) {
    return value.size() >= 2 && IsQuote(value.front()) && value.front() == value.back();
}

std::string_view Unquote(std::string_view value) {
    return HasMatchingQuotes(value) ? value.substr(1, value.size() - 2) : value;
}

// At most 1023 bytes, never ending inside a UTF-8 sequence: a cut that would split one moves to
// the sequence's start (bytes that are no UTF-8 are cut where the limit falls).
std::string CutToLimit(std::string_view text) {
    if (text.size() <= kMaxValueBytes) return std::string(text);
    size_t cut = kMaxValueBytes;
    auto isContinuation = [&](size_t i) {
        return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    size_t back = 0;
    while (back < 3 && cut > 0 && isContinuation(cut)) --cut, ++back;
    if (isContinuation(cut) || static_cast<unsigned char>(text[cut]) < 0xC0) cut = kMaxValueBytes;
    return std::string(text.substr(0, cut));
}

// ---------------------------------------------------------------------------------------------
// Lines

struct Line {
    size_t begin = 0;  // first byte
    size_t end = 0;    // end of the content, before CR LF or LF
    size_t next = 0;   // start of the following line
};

// Calls visit(line, content) for every line until it returns false.
template <class Visit>
void ForEachLine(std::string_view text, Visit visit) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t lf = text.find('\n', begin);
        Line line;
        line.begin = begin;
        line.next = lf == std::string_view::npos ? text.size() : lf + 1;
        line.end = lf == std::string_view::npos ? text.size() : lf;
        if (lf != std::string_view::npos && line.end > begin && text[line.end - 1] == '\r') {
            --line.end;
        }
        std::string_view content = text.substr(begin, line.end - begin);
        if (begin == 0 && content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
        if (!visit(line, content)) return;
        begin = line.next;
    }
}

enum class LineKind { Blank, Comment, Section, Entry, Other };

struct Parsed {
    LineKind kind = LineKind::Other;
    std::string_view name;   // section name or key
    std::string_view value;  // entry value, trimmed and unquoted
};

Parsed ParseLine(std::string_view content) {
    const std::string_view text = Trim(content);
    if (text.empty()) return {LineKind::Blank, {}, {}};
    if (text.front() == ';') return {LineKind::Comment, {}, {}};
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return {};
        return {LineKind::Section, Trim(text.substr(1, close - 1)), {}};
    }
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) return {};
    return {LineKind::Entry, Trim(text.substr(0, equals)), Unquote(Trim(text.substr(equals + 1)))};
}

// Where a key stands in a file: its entry line, or where a new one goes.
struct Location {
    bool sectionFound = false;
    std::optional<Line> entry;
    std::string_view value;
    Line lastOfSection;  // the last line of the section that is neither blank nor a comment
};

Location Locate(std::string_view text, std::string_view section, std::string_view key) {
    Location found;
    bool inSection = false;
    ForEachLine(text, [&](const Line& line, std::string_view content) {
        const Parsed parsed = ParseLine(content);
        if (parsed.kind == LineKind::Section) {
            if (inSection) return false;  // only the first section of the name counts
            inSection = SameTextAscii(parsed.name, section);
            found.sectionFound = inSection;
        }
        if (!inSection) return true;
        if (parsed.kind == LineKind::Entry && SameTextAscii(parsed.name, key)) {
            found.entry = line;
            found.value = parsed.value;
            return false;
        }
        if (parsed.kind != LineKind::Blank && parsed.kind != LineKind::Comment) {
            found.lastOfSection = line;
        }
        return true;
    });
    return found;
}

// ---------------------------------------------------------------------------------------------
// The file's form

constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

// The file's text for the INI rules above: its bytes as they stand, or UTF-8 converted from
// UTF-16 LE. `exact` tells whether the text converts back to the very same bytes, without which
// a write could not keep the rest of the file.
struct IniText {
    std::string text;
    bool utf16 = false;
    bool exact = true;
};

IniText DecodeFile(std::string bytes) {
    // UTF-16 BE is no form of the profile functions: read as bytes it has no entry, and a line
    // written into it in 8-bit text would break it.
    if (bytes.starts_with(kUtf16BeMark)) return {std::move(bytes), false, false};
    if (!bytes.starts_with(kUtf16LeMark)) return {std::move(bytes)};
    std::u16string wide((bytes.size() - kUtf16LeMark.size()) / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i) {
        const auto low = static_cast<unsigned char>(bytes[kUtf16LeMark.size() + 2 * i]);
        const auto high = static_cast<unsigned char>(bytes[kUtf16LeMark.size() + 2 * i + 1]);
        wide[i] = static_cast<char16_t>(low | (high << 8));
    }
    IniText decoded{WideToNarrow(wide), true};
    // An odd byte at the end or an unpaired surrogate would not come back.
    decoded.exact = bytes.size() % 2 == 0 && NarrowToWide(decoded.text) == wide;
    return decoded;
}

// The bytes of `text` in the file's form; nullopt when that form cannot hold them exactly.
std::optional<std::string> EncodeFile(std::string text, bool utf16) {
    if (!utf16) return text;
    std::u16string wide;
    if (AppendWellFormedUtf8(wide, text) != text.size()) return std::nullopt;  // no UTF-16 either
    // Settings files are far below the 2 GiB that ICU counts in one call.
    std::string bytes(kUtf16LeMark);
    bytes.resize(kUtf16LeMark.size() + 2 * wide.size());
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_convert("UTF-16LE", "UTF-8", bytes.data() + kUtf16LeMark.size(),
                                        static_cast<int32_t>(bytes.size() - kUtf16LeMark.size()),
                                        text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    bytes.resize(kUtf16LeMark.size() + static_cast<size_t>(length));
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Writing

// New lines follow the file's first line break; a file without one gets CR LF.
std::string_view LineBreakOf(std::string_view text) {
    const size_t lf = text.find('\n');
    if (lf == std::string_view::npos) return "\r\n";
    return lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

// Blanks at either end, or quotes around the whole value, would be lost on reading; quotes
// around it keep it as it is.
std::string EncodeValue(std::string_view value) {
    const bool needsQuotes = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                                                HasMatchingQuotes(value));
    return needsQuotes ? "\"" + std::string(value) + "\"" : std::string(value);
}

bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Names and values that would read back as something else, or split the line, are refused
// instead of being written into the file's structure.
bool CanWrite(std::string_view section, std::string_view key, std::string_view value) {
    if (section.empty() || key.empty()) return false;
    if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) {
        return false;
    }
    return section.find(']') == std::string_view::npos && key.find('=') == std::string_view::npos &&
           key.front() != '[' && key.front() != ';';
}

std::string WithValue(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view value) {
    const std::string entry = std::string(key) + "=" + EncodeValue(value);
    const std::string_view lineBreak = LineBreakOf(text);
    const Location at = Locate(text, section, key);
    std::string result(text);
    if (at.entry) {
        result.replace(at.entry->begin, at.entry->end - at.entry->begin, entry);
    } else if (at.sectionFound) {
        const Line& last = at.lastOfSection;
        if (last.next == last.end) {  // the file's last line, without a line break
            result.insert(last.end, std::string(lineBreak) + entry);
        } else {
            result.insert(last.next, entry + std::string(lineBreak));
        }
    } else {
        if (!result.empty() && result.back() != '\n') result += lineBreak;
        result += "[" + std::string(section) + "]";
        result += lineBreak;
        result += entry;
        result += lineBreak;
    }
    return result;
}

}  // namespace

std::string IniFileNameFor(const std::string& executablePath) {
    const size_t mark = executablePath.find_last_of("./");
    if (mark != std::string::npos && executablePath[mark] == '.') {
        return executablePath.substr(0, mark) + ".ini";
    }
    return executablePath + ".ini";
}

std::string GetIniFileName() {
    const std::string executable = RunningExecutablePath();
    return executable.empty() ? std::string() : IniFileNameFor(executable);
}

std::string ReadIniString(const std::string& fileName, const std::string& section,
                          const std::string& key, const std::string& defaultValue) {
    try {
        std::optional<FileContent> file = ReadRegularFile(fileName);
        if (file && !file->missing) {
            const IniText content = DecodeFile(std::move(file->bytes));
            const Location at = Locate(content.text, Trim(section), Trim(key));
            if (at.entry) return CutToLimit(at.value);
        }
        return CutToLimit(defaultValue);
    } catch (const std::exception&) {
        // Out of memory for a monstrous file: the default serves, as for a missing one.
        return CutToLimit(defaultValue);
    }
}

bool WriteIniString(const std::string& fileName, const std::string& section, const std::string& key,
                    const std::string& value) {
    return WriteIniStrings(fileName, section, {{key, value}});
}

bool WriteIniStrings(const std::string& fileName, const std::string& section,
                     const std::vector<TIniEntry>& entries) {
    try {
        const std::string_view sectionName = Trim(section);
        for (const TIniEntry& entry : entries) {
            if (!CanWrite(sectionName, Trim(entry.Key), entry.Value)) return false;
        }
        // A settings file that is a symbolic link stays one: the file it names is replaced.
        const std::optional<std::string> target = FollowLinks(fileName);
        if (!target) return false;
        return UpdateFile(*target, [&](std::string current) -> std::optional<std::string> {
            IniText content = DecodeFile(std::move(current));
            if (!content.exact) return std::nullopt;  // the rest of the file could not be kept
            for (const TIniEntry& entry : entries) {
                content.text = WithValue(content.text, sectionName, Trim(entry.Key), entry.Value);
            }
            return EncodeFile(std::move(content.text), content.utf16);
        });
    } catch (const std::exception&) {
        return false;
    }
}
