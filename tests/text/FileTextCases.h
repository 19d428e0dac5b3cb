// The files that the decoder's tests and the loader's tests both read: one table of bytes with
// the text or the failure each gives, and the encodings a text can be written in.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

enum class TFailure { None, NotUtf8, Nul };

struct TDecodeCase {
    const char* what;
    std::string bytes;
    std::u16string text;
    TFailure failure = TFailure::None;
    size_t offset = 0;
};

const std::vector<TDecodeCase>& DecodeCases();

// Checks what `load` gives for the case: its text, or the message naming the file `name`.
void CheckOutcome(const TDecodeCase& c, const std::string& name,
                  const std::function<std::u16string()>& load);

struct TFileEncoding {
    const char* name;
    std::function<std::string(const std::u16string&)> encode;
    bool canHoldAstral;
};

// UTF-8 with and without a mark, UTF-16 LE and BE, and Windows-1252 for texts of ASCII, U+00E9
// and the euro sign.
const std::vector<TFileEncoding>& FileEncodings();

std::string Bom8(const std::string& body);

std::string Narrow(const std::u16string& text);
