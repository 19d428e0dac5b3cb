// The address splitter on any text: the address is taken, or refused with the invalid-address
// failure that quotes it. Setting an address must never reach the network, so every attempt to
// resolve a name or open a connection from this program stops the run.
#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "transport/HTTPReqResp.h"

extern "C" int connect(int, const struct sockaddr*, socklen_t) {
    FuzzFail("setting an address opened a connection");
}

extern "C" int getaddrinfo(const char* node, const char*, const struct addrinfo*, struct addrinfo**) {
    FuzzFail("setting an address resolved a host name", node ? node : "");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string address(reinterpret_cast<const char*>(data), size);
    THTTPReqResp transport;
    try {
        transport.SetURL(address);
        FUZZ_CHECK(transport.URL() == address, transport.URL());
    } catch (const std::exception& e) {
        const auto* refused = dynamic_cast<const ESOAPHTTPException*>(&e);
        FUZZ_CHECK(refused && typeid(e) == typeid(ESOAPHTTPException), e.what());
        FUZZ_CHECK(refused->StatusCode() == 0, e.what());
        const std::string expected =
            "Invalid url '" + address + "' - only supports 'http' and 'https' schemes";
        FUZZ_CHECK(refused->Message() == expected, e.what());
    }
    // A second address replaces the first whatever the first was.
    try {
        transport.SetURL("http://127.0.0.1:9/");
    } catch (const std::exception& e) {
        FuzzFail("a plain address was refused after another", e.what());
    }
    FUZZ_CHECK(transport.URL() == "http://127.0.0.1:9/", transport.URL());
    return 0;
}
