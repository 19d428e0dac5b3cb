/*
 * Asks each loaded library for its version at run time and makes display text of the answer; the
 * three functions share nothing.
 */
#include "common/LibraryVersions.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <unicode/uversion.h>

#include <cstdlib>

std::string CurlVersionText() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || info->version == nullptr) return "unknown";
    std::string text = info->version;
    // A libcurl without TLS names no TLS library; the parentheses are then left out.
    if (info->ssl_version != nullptr && info->ssl_version[0] != '\0') {
        text += std::string(" (") + info->ssl_version + ")";
    }
    return text;
}

std::string LibXml2VersionText() {
    // The loaded library says its version as one number, 20914 for 2.9.14;
    // LIBXML_DOTTED_VERSION would be the headers' version, the one built against.
    const long number = std::strtol(xmlParserVersion, nullptr, 10);
    // strtol gives 0 when no number leads the text, which is then shown unchanged.
    if (number <= 0) return xmlParserVersion;
    // 20914 splits into 2, 909 % 100... that is 209 % 100 = 9, and 14.
    return std::to_string(number / 10000) + "." + std::to_string(number / 100 % 100) + "." +
           std::to_string(number % 100);
}

std::string IcuVersionText() {
    UVersionInfo version{};
    u_getVersion(version);
    char text[U_MAX_VERSION_STRING_LENGTH]{};
    u_versionToString(version, text);
    return text;
}
