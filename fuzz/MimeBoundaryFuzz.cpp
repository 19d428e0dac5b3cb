// The boundary of any Content-Type value: never a failure, empty for anything but
// multipart/related, and never more than the text after "boundary=".
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "common/AsciiText.h"
#include "transport/ContentTypeRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view contentType(reinterpret_cast<const char*>(data), size);
    std::string boundary;
    try {
        boundary = MimeBoundaryOf(contentType);
    } catch (const std::exception& e) {
        FuzzFail("deriving a boundary raised", e.what());
    }
    const std::string lower = AsciiLowerCase(contentType);
    if (lower.rfind("multipart/related", 0) != 0) {
        FUZZ_CHECK(boundary.empty(), boundary);
        return 0;
    }
    const size_t at = lower.find("boundary=");
    if (at == std::string::npos) {
        FUZZ_CHECK(boundary.empty(), boundary);
        return 0;
    }
    const std::string_view rest = contentType.substr(at + 9);
    FUZZ_CHECK(boundary.size() <= rest.size(), boundary);
    // Plain text with no quote and no ";" is the boundary as it stands.
    if (rest.find_first_of("\";") == std::string_view::npos) FUZZ_CHECK(boundary == rest, boundary);
    return 0;
}
