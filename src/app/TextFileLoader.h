// Send file's way from a file to the text it sends: the encoding by byte-order mark, decoding,
// splitting into lines at CR LF, LF or CR, and joining them with CR LF after every line.
#pragma once

#include <string>
#include <string_view>

// Loads the file and returns the joined text. Raises EFOpenError when the file cannot be
// opened, and Exception with a clear message when its content cannot be decoded faithfully.
std::u16string LoadFileText(const std::string& fileName);

// The same for bytes already in memory; `fileName` only names the file in messages.
std::u16string DecodeFileText(std::string_view bytes, const std::string& fileName);
