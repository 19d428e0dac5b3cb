// The reader of a multipart/related response: the first part is the SOAP envelope, every later
// part an attachment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A part after the first. Its body is read and checked but kept nowhere: the operation has no
// attachment outputs.
struct TSOAPAttachment {
    std::string Id;                    // Content-ID, else Content-Location
    std::vector<std::string> Headers;  // "Name=value" entries
    std::string ContentType;
    std::u16string TransferEncoding;
    uint64_t Size = 0;
};

// Appends the body of the response's first part to `envelope` and records every later part in
// `attachments`. Raises EConvertError for a Content-Length that is no integer, Exception when a
// Content-Length exceeds the data or a body has no boundary line after it.
void SplitMultipartResponse(std::string_view response, std::string_view boundary,
                            std::string& envelope, std::vector<TSOAPAttachment>& attachments);
