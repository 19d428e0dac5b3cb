#include "transport/CurlGlobal.h"

#include <curl/curl.h>

#include <string>

#include "common/Exceptions.h"

void EnsureCurlGlobal() {
    // A function-local static runs curl_global_init exactly once, even with several threads.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) {
        throw ESOAPHTTPException(std::string("The HTTP library cannot be initialised: ") +
                                 curl_easy_strerror(result));
    }
}
