// Send file's way from a file to the text it sends: the file is read whole and decoded by
// DecodeFileText.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "text/TextFileDecoder.h"

// Loads the file and returns the joined text. Raises EFOpenError when the file cannot be
// opened or is no regular file, and Exception with a clear message when it cannot be read or
// its content cannot be decoded faithfully (malformed UTF-8 after a UTF-8 mark, a U+0000).
std::u16string LoadFileText(const std::string& fileName);

// The most bytes a stream is read to: a quarter of what this process may take, the smaller of
// the machine's memory and its own address-space or data limit, for its text takes twice its
// bytes again in UTF-16 and the request as much once more.
size_t LargestStreamBytes();

// Standard input's way, for a stream whose size is not known before its end: `readSome(data,
// size)` puts up to `size` bytes at `data` and returns how many, 0 at the end. The bytes are held
// whole and decoded as a file's are, and the text and failures are those of a file of the same
// bytes named `name`. A NUL at the start fails at the first look, as for a file; a stream longer
// than `mostBytes` fails as too large once that much has come, without holding more.
std::u16string LoadStreamText(const std::string& name,
                              const std::function<size_t(char* data, size_t size)>& readSome,
                              size_t mostBytes = LargestStreamBytes());

// The name made absolute against the current folder, as the messages show it: "." parts and
// doubled slashes dropped, nothing resolved through the file system.
std::string AbsoluteFileName(const std::string& fileName);
