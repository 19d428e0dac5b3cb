// The decoder of a loaded file on any bytes, held against the plain decoder the unit tests use:
// the same text, or the same failure naming the file and the same byte.
#include <cstdint>
#include <string>
#include <string_view>

#include "../tests/text/PlainTextDecoder.h"
#include "FuzzCheck.h"
#include "text/TextFileDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string fileName = "/fuzz/input.txt";
    const TPlainOutcome expected = PlainDecodeFile(bytes);
    try {
        const std::u16string text = DecodeFileText(bytes, fileName);
        FUZZ_CHECK(expected.fault == TPlainOutcome::Fault::None, PlainFailure(expected, fileName));
        FUZZ_CHECK(text == expected.text, "the text differs from the plain decoder's");
    } catch (const std::exception& e) {
        FUZZ_CHECK(typeid(e) == typeid(Exception), e.what());
        FUZZ_CHECK(e.what() == PlainFailure(expected, fileName), e.what());
    }
    return 0;
}
