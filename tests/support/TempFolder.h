// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. The one helper for every test that needs files of its own.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

class TTempFolder {
  public:
    // The folder's name starts with `prefix`. Raises std::runtime_error when it cannot be made.
    explicit TTempFolder(std::string_view prefix = "quorvane-test");
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The path of `name` in the folder; nothing is made.
    std::string File(std::string_view name) const;
    // Writes `bytes` to `name` in the folder, replacing what was there; returns its path.
    std::string Write(std::string_view name, std::string_view bytes) const;
    // The names of what the folder holds, without what its subfolders hold.
    std::set<std::string> Entries() const;

  private:
    std::filesystem::path path_;
};

// Every byte of a file; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& file);
