/*
 * Makes a uniquely named folder, hands out paths and files inside it, and removes the whole tree
 * in the destructor. The members all work from the path the constructor stored, so a path they
 * return is of use only while the object lives.
 */
#include "TempFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "FolderLock.h"

namespace fs = std::filesystem;

TTempFolder::TTempFolder(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp overwrites the six X's in place, so `pattern` holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                                 std::strerror(errno));
    }
    path_ = pattern;
}

TTempFolder::~TTempFolder() {
    // A test may have taken rights away from its folder, or made it immutable, to see a write
    // fail, and may have ended before giving them back.
    SetFolderImmutable(path_.string(), false);
    // The overloads that take an error_code report a failed cleanup here instead of throwing,
    // which would end the process from a destructor.
    std::error_code ignored;
    // Comes before the removal, which must list the folder and unlink its entries.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string TTempFolder::File(std::string_view name) const {
    return (path_ / name).string();
}

std::string TTempFolder::Write(std::string_view name, std::string_view bytes) const {
    const std::string file = File(name);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file);
    return file;
}

std::set<std::string> TTempFolder::Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string ReadFileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
