// Send file's way from a file to the text it sends: the file is read whole and decoded by
// DecodeFileText.
#pragma once

#include <string>

#include "text/TextFileDecoder.h"

// Loads the file and returns the joined text. Raises EFOpenError when the file cannot be
// opened or is no regular file, and Exception with a clear message when it cannot be read or
// its content cannot be decoded faithfully (malformed UTF-8 after a UTF-8 mark, a U+0000).
std::u16string LoadFileText(const std::string& fileName);

// The name made absolute against the current folder, as the messages show it: "." parts and
// doubled slashes dropped, nothing resolved through the file system.
std::string AbsoluteFileName(const std::string& fileName);
