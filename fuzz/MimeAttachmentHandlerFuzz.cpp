// The multipart reader on any body and boundary. The input's first line (up to LF) is the
// boundary, the rest the body.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "service/MimeAttachmentHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t lf = input.find('\n');
    if (lf == std::string_view::npos || lf == 0) return 0;  // the proxy never splits without one
    const std::string_view boundary = input.substr(0, lf);
    const std::string_view body = input.substr(lf + 1);

    std::string envelope;
    std::vector<TSOAPAttachment> attachments;
    ExpectOnly<Exception, EConvertError>([&] {
        SplitMultipartResponse(body, boundary, envelope, attachments);
        // Every part is a piece of the body, so together they cannot outgrow it.
        uint64_t total = envelope.size();
        for (const TSOAPAttachment& attachment : attachments) total += attachment.Size;
        FUZZ_CHECK(total <= body.size(), "parts larger than the body");
        FUZZ_CHECK(body.find(envelope) != std::string_view::npos,
                   "envelope not taken from the body");
        FUZZ_CHECK(attachments.size() <= body.size(), "more attachments than bytes");
    });
    return 0;
}
