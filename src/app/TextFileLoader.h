// Send file's way from a file to the text it sends: the encoding by byte-order mark, decoding,
// splitting into lines at CR LF, LF or CR, and joining them with CR LF after every line.
#pragma once

#include <string>
#include <string_view>

// Loads the file and returns the joined text. Raises EFOpenError when the file cannot be
// opened or is no regular file, and Exception with a clear message when it cannot be read or
// its content cannot be decoded faithfully (malformed UTF-8 after a UTF-8 mark, a U+0000).
std::u16string LoadFileText(const std::string& fileName);

// The same for bytes already in memory; `fileName` only names the file in messages, and the
// byte offsets in those messages count from the start of `bytes`.
std::u16string DecodeFileText(std::string_view bytes, const std::string& fileName);

// The name made absolute against the current folder, as the messages show it: "." parts and
// doubled slashes dropped, nothing resolved through the file system.
std::string AbsoluteFileName(const std::string& fileName);
