// Not built yet: fails clearly instead of pretending to work.
#include "service/MimeAttachmentHandler.h"
#include "common/Exceptions.h"
void SplitMultipartResponse(std::string_view, std::string_view, std::string&, std::vector<TSOAPAttachment>&) {
    throw Exception("The multipart reader is not built yet");
}
