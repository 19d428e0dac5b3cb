// The fast path of the request writer: text that is plain ASCII goes out byte for byte, so it is
// narrowed a block of units at a time instead of encoded a character at a time.
#pragma once

#include <cstddef>
#include <vector>

// Units a block holds.
inline constexpr size_t kPlainBlock = 32;

// Narrows up to `blocks` blocks of UTF-16 units from `s` to bytes at `p` while every unit is
// plain: printable ASCII other than "&", "<" and ">", or tab, LF, CR. Returns how many units,
// from the first, were plain; those bytes are written. The block that holds the first unit that
// is not plain is written whole too, its bytes from there on being scratch: `p` needs room for
// `blocks` blocks. The widest vector unit of the processor is used; what it does is the same on
// every processor.
size_t CopyPlainAscii(const char16_t* s, char* p, size_t blocks);

// One way of doing CopyPlainAscii.
using TPlainAsciiCopier = size_t (*)(const char16_t* s, char* p, size_t blocks);

// Every way of doing CopyPlainAscii that this processor can run, the one it uses first: each must
// give the same result, and tests hold them against each other.
std::vector<TPlainAsciiCopier> PlainAsciiCopiers();
