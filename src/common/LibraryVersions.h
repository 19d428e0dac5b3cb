// The versions of the libraries this process runs with, as loaded now: a program built against one
// version may run with a later one, and a bug report needs the one that ran.
#pragma once

#include <string>

// "8.5.0 (OpenSSL/3.0.15)": libcurl's version and the TLS library under it.
std::string CurlVersionText();
// "2.9.14".
std::string LibXml2VersionText();
// "72.1".
std::string IcuVersionText();
