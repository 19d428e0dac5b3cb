// The text of a file's bytes: the encoding by byte-order mark, decoding, splitting into lines at
// CR LF, LF or CR, and joining them with CR LF after every line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Decodes and joins; `fileName` only names the file in messages, and the byte offsets in those
// messages count from the start of `bytes`. Raises Exception for malformed UTF-8 after a UTF-8
// mark and for a U+0000, naming the file and the offset.
std::u16string DecodeFileText(std::string_view bytes, const std::string& fileName);

// Raises what DecodeFileText would raise for the whole file when its first bytes, `start`,
// already decide it: a U+0000 among them. The reader looks at the start of a long file this way
// before it takes memory for all of it.
void CheckFileStart(std::string_view start, const std::string& fileName);

// Shared with the file reader, which holds a buffer as large as the file.
[[noreturn]] void FailTooLarge(const std::string& fileName, size_t size);
