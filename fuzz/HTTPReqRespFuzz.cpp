// The address splitter on any text: the address is taken, or refused with the invalid-address
// failure that quotes it. What is taken must be what libcurl will use: the same host, port and
// request target. Setting an address must never reach the network, so every attempt to resolve
// a name or open a connection from this program stops the run.
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "common/AsciiText.h"
#include "common/SendDetails.h"
#include "transport/AddressSplit.h"
#include "transport/HTTPReqResp.h"

extern "C" int connect(int, const struct sockaddr*, socklen_t) {
    FuzzFail("setting an address opened a connection");
}

extern "C" int getaddrinfo(const char* node, const char*, const struct addrinfo*,
                           struct addrinfo**) {
    FuzzFail("setting an address resolved a host name", node ? node : "");
}

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

UrlHandle ParseUrl(const std::string& text) {
    UrlHandle url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
        url.reset();
    return url;
}

std::string UrlPart(const UrlHandle& url, CURLUPart what) {
    char* text = nullptr;
    if (curl_url_get(url.get(), what, &text, 0) != CURLUE_OK) return {};
    std::string part(text);
    curl_free(text);
    return part;
}

// libcurl, handed the URL made from the parts, must use that scheme and port and send that
// request target. Where libcurl itself can read the typed address, it must find the same host
// and port in it that the splitter found: the request goes where the address says.
void CheckCurlAgrees(const std::string& address, const TAddressParts& parts) {
    const std::string curlUrl = CurlUrlOf(parts);
    const UrlHandle url = ParseUrl(curlUrl);
    FUZZ_CHECK(url, curlUrl);
    FUZZ_CHECK(UrlPart(url, CURLUPART_SCHEME) == parts.Scheme, curlUrl);
    FUZZ_CHECK(UrlPart(url, CURLUPART_PORT) == std::to_string(parts.Port), curlUrl);
    FUZZ_CHECK(UrlPart(url, CURLUPART_USER).empty(), curlUrl);
    std::string target = UrlPart(url, CURLUPART_PATH);
    const std::string query = UrlPart(url, CURLUPART_QUERY);
    if (!query.empty()) target += "?" + query;
    FUZZ_CHECK(target == parts.Target || target + "?" == parts.Target, curlUrl);

    const UrlHandle typed = ParseUrl(address);
    if (!typed) return;
    FUZZ_CHECK(SameTextAscii(UrlPart(typed, CURLUPART_HOST), UrlPart(url, CURLUPART_HOST)),
               curlUrl);
    FUZZ_CHECK(UrlPart(typed, CURLUPART_PORT).empty() ||
                   UrlPart(typed, CURLUPART_PORT) == std::to_string(parts.Port),
               curlUrl);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string address(reinterpret_cast<const char*>(data), size);
    if (const auto parts = SplitAddress(address)) {
        FUZZ_CHECK(parts->Scheme == "http" || parts->Scheme == "https", parts->Scheme);
        FUZZ_CHECK(parts->Port != 0, address);
        FUZZ_CHECK(!parts->Target.empty() && parts->Target.front() == '/', parts->Target);
        CheckCurlAgrees(address, *parts);
    }

    THTTPReqResp transport;
    try {
        transport.SetURL(address);
        FUZZ_CHECK(transport.URL() == address, transport.URL());
    } catch (const std::exception& e) {
        const auto* refused = dynamic_cast<const ESOAPHTTPException*>(&e);
        FUZZ_CHECK(refused && typeid(e) == typeid(ESOAPHTTPException), e.what());
        FUZZ_CHECK(refused->StatusCode() == 0, e.what());
        const std::string expected = "Invalid url '" + AddressWithoutPassword(address) +
                                     "' - only supports 'http' and 'https' schemes";
        FUZZ_CHECK(refused->Message() == expected, e.what());
    }
    // A later address replaces the earlier one, whatever that was.
    try {
        transport.SetURL("http://127.0.0.1:9/");
    } catch (const std::exception& e) {
        FuzzFail("a plain address was refused after another", e.what());
    }
    FUZZ_CHECK(transport.URL() == "http://127.0.0.1:9/", transport.URL());
    return 0;
}
