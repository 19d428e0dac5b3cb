// The request as it goes out, compared byte for byte with what a raw socket received.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "RawHttpServer.h"
#include "TransportTestData.h"
#include "common/Exceptions.h"
#include "transport/HTTPReqResp.h"

using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TRawReply;
using namespace transporttest;

namespace {

// Every byte value in a pattern that does not repeat at the piece size, so a lost, doubled or
// shifted piece shows.
std::string PatternBody(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return body;
}

TEST(HTTPReqRespWire, SendsExactlyTheDocumentedRequestAndAppendsTheBody) {
    RawHttpServer server;
    server.Push(TRawReply::Close(OkResponse("<answer>\r\n\xc3\xa4</answer>")));
    THTTPReqResp transport;
    transport.SetURL(server.Url("/soap/IWebSrviTrg"));
    transport.SetSOAPAction(kAction);
    std::string response = "kept:";
    transport.Execute(kEnvelope, response);

    EXPECT_EQ(server.WaitForRequest(0),
              ExpectedRequest("/soap/IWebSrviTrg", server.Port(), kEnvelope));
    EXPECT_EQ(response, "kept:<answer>\r\n\xc3\xa4</answer>");
    EXPECT_EQ(transport.ContentType(), "text/xml; charset=utf-8");
    EXPECT_EQ(transport.MimeBoundary(), "");
}

TEST(HTTPReqRespWire, SendsBodiesOfEverySizeWhole) {
    const std::vector<std::size_t> sizes = {0,
                                            1,
                                            THTTPReqResp::kSinglePostLimit,
                                            THTTPReqResp::kSinglePostLimit + 1,
                                            3 * THTTPReqResp::kSinglePostLimit + 5,
                                            (std::size_t{1} << 20) + 3};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string body = PatternBody(size);
        RawHttpServer server;
        server.Push(TRawReply::Close(OkResponse(body)));
        THTTPReqResp transport;
        transport.SetURL(server.Url("/"));
        transport.SetSOAPAction(kAction);
        std::string response;
        transport.Execute(body, response);
        EXPECT_EQ(server.WaitForRequest(0), ExpectedRequest("/", server.Port(), body));
        EXPECT_EQ(response, body);
    }
}

struct TTargetCase {
    std::string address;  // "{port}" stands for the server's port
    std::string target;
};

TEST(HTTPReqRespWire, SendsTheTargetOfTheAddressToItsHost) {
    const std::vector<TTargetCase> cases = {
        {"http://127.0.0.1:{port}", "/"},
        {"http://127.0.0.1:{port}/", "/"},
        {"HTTP://127.0.0.1:{port}/Soap/IWebSrviTrg", "/Soap/IWebSrviTrg"},
        {"http://127.0.0.1:{port}/soap?wsdl=1&x=%41", "/soap?wsdl=1&x=%41"},
        {"http://127.0.0.1:{port}?q=1", "/?q=1"},
        {"http://127.0.0.1:{port}/a/../b/./c//d", "/a/../b/./c//d"},
        {"http://127.0.0.1:{port}/p\"<>{}|\\^`[]~!$&'()*+,;=:@?q=?/",
         "/p\"<>{}|\\^`[]~!$&'()*+,;=:@?q=?/"},
        {"http://127.0.0.1:{port}/p#fragment", "/p"},
        // A request target is ASCII: libcurl escapes bytes above 0x7f.
        {"http://127.0.0.1:{port}/\xc3\xa4", "/%c3%a4"},
        {"http://user:secret@127.0.0.1:{port}/p", "/p"},
        {"http://elsewhere.invalid@127.0.0.1:{port}/p", "/p"},
    };
    for (const auto& c : cases) {
        RawHttpServer server;
        server.Push(TRawReply::Close(OkResponse()));
        const std::string address = Filled(c.address, {{"{port}", std::to_string(server.Port())}});
        SCOPED_TRACE(address);
        THTTPReqResp transport;
        transport.SetURL(address);
        transport.SetSOAPAction(kAction);
        std::string response;
        transport.Execute(kEnvelope, response);
        // The whole request: no Authorization from user info, Host from after the "@".
        EXPECT_EQ(server.WaitForRequest(0), ExpectedRequest(c.target, server.Port(), kEnvelope));
        EXPECT_EQ(transport.URL(), address);
    }
}

TEST(HTTPReqRespWire, RefusesAnAddressThatIsNoHttpUrlBeforeAnyNetworkActivity) {
    RawHttpServer server;
    const std::string port = std::to_string(server.Port());
    const std::vector<std::string> addresses = {"ftp://127.0.0.1:" + port + "/file",
                                                "127.0.0.1:" + port + "/soap", "not a url at all",
                                                "http://127.0.0.1:" + port + "/a b"};
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        THTTPReqResp transport;
        try {
            transport.SetURL(address);
            FAIL() << "no exception";
        } catch (const ESOAPHTTPException& e) {
            EXPECT_EQ(e.Message(),
                      "Invalid url '" + address + "' - only supports 'http' and 'https' schemes");
            EXPECT_EQ(e.StatusCode(), 0);
        }
    }
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST(HTTPReqRespWire, AnExchangeWithoutAddressFailsAsAnInvalidUrl) {
    RawHttpServer server;
    THTTPReqResp transport;
    transport.SetURL(server.Url("/"));
    transport.SetURL("");
    EXPECT_EQ(transport.URL(), "");
    std::string response;
    try {
        transport.Execute(kEnvelope, response);
        FAIL() << "no exception";
    } catch (const ESOAPHTTPException& e) {
        EXPECT_EQ(e.Message(), "Invalid url '' - only supports 'http' and 'https' schemes");
    }
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

struct THeaderCase {
    std::string action;
    unsigned options;
    bool utf8;
    std::string lines;  // what stands between User-Agent and Content-Length
};

TEST(HTTPReqRespWire, WritesTheSoapActionAndContentTypeLines) {
    const std::string utf8 = "Content-Type: text/xml; charset=\"utf-8\"\r\n";
    const std::vector<THeaderCase> cases = {
        {kAction, 0, true, "SOAPAction: \"" + kAction + "\"\r\n" + utf8},
        {"urn:x \"odd\"", 0, true, "SOAPAction: \"urn:x \"odd\"\"\r\n" + utf8},
        {"", 0, true, "SOAPAction: \"\"\r\n" + utf8},
        {"", soNoValueForEmptySOAPAction, true, "SOAPAction:\r\n" + utf8},
        {"\"\"", 0, true, "SOAPAction: \"\"\r\n" + utf8},
        {"\"\"", soNoValueForEmptySOAPAction, true, "SOAPAction: \"\"\r\n" + utf8},
        {kAction, soNoValueForEmptySOAPAction, true, "SOAPAction: \"" + kAction + "\"\r\n" + utf8},
        {kAction, soNoSOAPActionHeader, true, utf8},
        {"", soNoSOAPActionHeader | soNoValueForEmptySOAPAction, true, utf8},
        {kAction, 0, false, "SOAPAction: \"" + kAction + "\"\r\nContent-Type: text/xml\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("action [" + c.action + "] options " + std::to_string(c.options) +
                     (c.utf8 ? " utf8" : " plain"));
        RawHttpServer server;
        server.Push(TRawReply::Close(OkResponse()));
        THTTPReqResp transport;
        transport.InvokeOptions = c.options;
        transport.UseUTF8InHeader = c.utf8;
        transport.SetURL(server.Url("/"));
        transport.SetSOAPAction(c.action);
        std::string response;
        transport.Execute("<e/>", response);
        // clang-format off
        constexpr std::string_view kRequest =
            "POST / HTTP/1.1\r\n"
            "Host: 127.0.0.1:{port}\r\n"
            "User-Agent: Quorvane SOAP 1.2\r\n"
            "{lines}"
            "Content-Length: 4\r\n"
            "\r\n"
            "<e/>";
        // clang-format on
        EXPECT_EQ(
            server.WaitForRequest(0),
            Filled(kRequest, {{"{port}", std::to_string(server.Port())}, {"{lines}", c.lines}}));
    }
}

TEST(HTTPReqRespWire, KeepsTheConnectionBetweenExchangesAndDropsItAfterAFailure) {
    RawHttpServer server;
    server.Push(TRawReply::KeepOpen(OkResponse("<one/>")));
    server.Push(TRawReply::KeepOpen(HttpResponse("HTTP/1.1 404 Not Found", {}, "gone")));
    server.Push(TRawReply::KeepOpen(OkResponse("<three/>")));
    THTTPReqResp transport;
    transport.SetURL(server.Url("/"));
    transport.SetSOAPAction(kAction);

    std::string first;
    transport.Execute(kEnvelope, first);
    std::string second;
    EXPECT_THROW(transport.Execute(kEnvelope, second), ESOAPHTTPException);
    EXPECT_EQ(server.ConnectionCount(), 1u);
    std::string third;
    transport.Execute(kEnvelope, third);
    EXPECT_EQ(third, "<three/>");
    EXPECT_EQ(server.ConnectionCount(), 2u);
    EXPECT_EQ(server.WaitForRequest(2), ExpectedRequest("/", server.Port(), kEnvelope));
}

}  // namespace
