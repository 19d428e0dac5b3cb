// The decoder of a loaded file on any bytes: the joined text, or a failure that names the file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "text/TextFileDecoder.h"
#include "text/Utf8Decoding.h"

namespace {

// Lines are joined with CR LF after every line: no lone CR or LF, no U+0000, and a text that
// is not empty ends with CR LF.
void CheckJoined(const std::u16string& text, size_t inputSize) {
    FUZZ_CHECK(text.size() <= 2 * inputSize + 2, "text larger than its bytes can give");
    for (size_t i = 0; i < text.size(); ++i) {
        FUZZ_CHECK(text[i] != u'\0', "U+0000 in the text");
        if (text[i] == u'\r') FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == u'\n', "lone CR");
        if (text[i] == u'\n') FUZZ_CHECK(i > 0 && text[i - 1] == u'\r', "lone LF");
    }
    if (!text.empty()) FUZZ_CHECK(text.size() >= 2 && text.back() == u'\n', "no final CR LF");
}

// Every way of decoding UTF-8 this processor runs gives what the portable one (the last) gives,
// the same fault, or else the same text.
void CheckDecodersAgree(const uint8_t* data, size_t size) {
    const std::vector<TUtf8LineJoiner> joiners = Utf8LineJoiners();
    std::u16string expected;
    const Utf8Fault expectedFault = joiners.back()(data, size, expected);
    for (size_t i = 0; i + 1 < joiners.size(); ++i) {
        std::u16string text;
        const Utf8Fault fault = joiners[i](data, size, text);
        FUZZ_CHECK(fault.kind == expectedFault.kind, "decoders disagree on the fault");
        FUZZ_CHECK(fault.offset == expectedFault.offset, "decoders disagree on the fault's offset");
        if (expectedFault.kind == Utf8Fault::Kind::None) {
            FUZZ_CHECK(text == expected, "decoders disagree on the text");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string fileName = "/fuzz/input.txt";
    CheckDecodersAgree(data, size);
    try {
        CheckJoined(DecodeFileText(bytes, fileName), size);
    } catch (const std::exception& e) {
        FUZZ_CHECK(typeid(e) == typeid(Exception), e.what());
        FUZZ_CHECK(
            std::string_view(e.what()).find("\"" + fileName + "\"") != std::string_view::npos,
            e.what());
    }
    return 0;
}
