// What the exchange reads from a response's Content-Type value.
#pragma once

#include <string>
#include <string_view>

// The boundary parameter of a multipart/related Content-Type value; empty for any other.
std::string MimeBoundaryOf(std::string_view contentType);

// True for the two types that can never carry a SOAP envelope, "text/plain" and "text/html",
// written alone in any letter case; with parameters they pass.
bool IsRefusedContentType(std::string_view contentType);
