// The settings file on any content, section, key and value: read, write the value, read it back.
// The input is "section US key US value US file content" (US = byte 0x1F); the file is written
// into a private temporary folder, preferably in memory (/dev/shm).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "settings/IniUtils.h"

namespace {

constexpr char kSeparator = '\x1F';
constexpr size_t kMaxValueBytes = 1023;

// Made once and never destroyed, so that the removal at exit can still name it.
const std::string& Folder() {
    static const std::string* folder = [] {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        auto* path =
            new std::string(std::string(base ? base : "/tmp") + "/quorvane-ini-fuzz-XXXXXX");
        if (!::mkdtemp(path->data())) FuzzFail("cannot make a temporary folder");
        std::atexit([] { ::rmdir(Folder().c_str()); });
        return path;
    }();
    return *folder;
}

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) FuzzFail("cannot write the settings file");
}

// The names in the folder other than the settings file: a write must leave none behind.
std::string StrayFiles(const std::string& keep) {
    std::string stray;
    DIR* dir = ::opendir(Folder().c_str());
    if (!dir) FuzzFail("cannot list the temporary folder");
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != keep) stray += name + " ";
    }
    ::closedir(dir);
    return stray;
}

// A value comes back whole up to 1023 bytes; a longer one comes back cut to at most 1023 bytes,
// at most three bytes shorter so that no UTF-8 sequence is split.
void CheckReadBack(const std::string& read, const std::string& value) {
    if (value.size() <= kMaxValueBytes) {
        FUZZ_CHECK(read == value, read);
    } else {
        FUZZ_CHECK(read.size() <= kMaxValueBytes && read.size() + 3 >= kMaxValueBytes, read);
        FUZZ_CHECK(value.compare(0, read.size(), read) == 0, read);
    }
}

// A write changes at most the bytes of one line (the key's) and may add lines: what is left
// after the longest common start and end are taken off must lie within one line of the old file.
void CheckOnlyOneLineChanged(std::string_view before, std::string_view after) {
    size_t head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
    size_t tail = 0;
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
        ++tail;
    }
    const std::string_view removed = before.substr(head, before.size() - head - tail);
    FUZZ_CHECK(removed.find('\n') == std::string_view::npos, removed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t a = input.find(kSeparator);
    if (a == std::string_view::npos) return 0;
    const size_t b = input.find(kSeparator, a + 1);
    if (b == std::string_view::npos) return 0;
    const size_t c = input.find(kSeparator, b + 1);
    if (c == std::string_view::npos) return 0;
    const std::string section(input.substr(0, a));
    const std::string key(input.substr(a + 1, b - a - 1));
    const std::string value(input.substr(b + 1, c - b - 1));
    const std::string_view content = input.substr(c + 1);

    const std::string name = "settings.ini";
    const std::string path = Folder() + "/" + name;
    WriteAll(path, content);

    // Reading never raises and never changes the file.
    (void)ReadIniString(path, section, key, "default");
    FUZZ_CHECK(ReadAll(path) == content, "a read changed the file");

    const bool written = WriteIniString(path, section, key, value);
    const std::string after = ReadAll(path);
    FUZZ_CHECK(StrayFiles(name).empty(), StrayFiles(name));
    if (!written) {
        FUZZ_CHECK(after == content, "a refused write changed the file");
    } else {
        CheckOnlyOneLineChanged(content, after);
        // Two different defaults: the value read must be the one written, not a default.
        CheckReadBack(ReadIniString(path, section, key, "\x01"), value);
        CheckReadBack(ReadIniString(path, section, key, "\x02"), value);
    }
    ::unlink(path.c_str());
    return 0;
}
