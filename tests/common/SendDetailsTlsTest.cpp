// The TLS session of an https send as the details and -v show it: what the connection was, and a
// warning of a service certificate near its end, counted in whole days left.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/SendDetails.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::days;
using std::chrono::system_clock;

// 2026-12-16T02:00:00Z
const system_clock::time_point kReadAt = system_clock::from_time_t(1797386400);

TTlsDetails Session(std::chrono::seconds left) {
    TTlsDetails tls;
    tls.Version = "TLSv1.3";
    tls.Cipher = "TLS_AES_256_GCM_SHA384";
    tls.ServerSubject = "CN=localhost,O=Example";
    tls.ServerIssuer = "CN=Example CA";
    tls.ServerExpiry = kReadAt + left;
    tls.ReadAt = kReadAt;
    return tls;
}

struct TExpiryCase {
    std::string name;
    std::chrono::seconds left;
    std::string warning = {};  // empty: none
};

TEST(SendDetailsTls, WarnsWithinFourteenDaysOfTheCertificatesEnd) {
    const std::vector<TExpiryCase> cases = {
        {.name = "400 days", .left = days(400)},
        {.name = "a second beyond 14 days", .left = days(14) + 1s},
        {.name = "14 days exactly",
         .left = days(14),
         .warning = "the service's certificate expires in 14 days (2026-12-30T02:00:00Z)"},
        {.name = "days are rounded down",
         .left = days(5) + 23h + 59min,
         .warning = "the service's certificate expires in 5 days (2026-12-22T01:59:00Z)"},
        {.name = "one day",
         .left = days(1) + 1h,
         .warning = "the service's certificate expires in 1 day (2026-12-17T03:00:00Z)"},
        {.name = "less than a day",
         .left = 23h,
         .warning = "the service's certificate expires in less than a day (2026-12-17T01:00:00Z)"},
        {.name = "ended while the connection was kept",
         .left = 0s,
         .warning = "the service's certificate has expired (2026-12-16T02:00:00Z)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = TlsSessionLines(Session(c.left));
        ASSERT_FALSE(lines.empty());
        if (c.warning.empty()) {
            EXPECT_EQ(lines.back().find("Warning"), std::string::npos) << lines.back();
        } else {
            EXPECT_EQ(lines.back(), "Warning: " + c.warning);
        }
    }
}

struct TLinesCase {
    std::string name;
    TTlsDetails tls;
    std::vector<std::string> lines;
};

TEST(SendDetailsTls, TellsTheSessionOneItemALine) {
    TTlsDetails offered = Session(days(400));
    offered.ClientSubject = "CN=Quorvane Test Client";
    offered.ClientCertificateSent = true;
    TTlsDetails notSent = offered;
    notSent.ClientCertificateSent = false;
    TTlsDetails hostile = Session(days(400));
    hostile.ServerSubject = "CN=evil\x1B]0;owned\x07\nX-Injected: 1";
    hostile.ServerIssuer =
        "CN=\xC2\x9B"
        "31m";
    TTlsDetails bare;
    bare.Version = "TLSv1.2";
    bare.ReadAt = kReadAt;
    const std::vector<std::string> server = {
        "TLS: TLSv1.3, cipher TLS_AES_256_GCM_SHA384",
        "Server certificate subject: CN=localhost,O=Example",
        "Server certificate issuer: CN=Example CA",
        "Server certificate expires: 2028-01-20T02:00:00Z",
    };
    const auto with = [&server](const std::string& line) {
        std::vector<std::string> lines = server;
        lines.push_back(line);
        return lines;
    };
    const std::vector<TLinesCase> cases = {
        {.name = "no client certificate", .tls = Session(days(400)), .lines = server},
        {.name = "client certificate sent",
         .tls = offered,
         .lines = with("Client certificate offered: CN=Quorvane Test Client")},
        {.name = "client certificate never asked for",
         .tls = notSent,
         .lines = with("Client certificate not sent: CN=Quorvane Test Client")},
        {.name = "names that would steer a terminal",
         .tls = hostile,
         .lines = {server[0],
                   "Server certificate subject: CN=evil\\x1B]0;owned\\x07\\x0AX-Injected: 1",
                   "Server certificate issuer: CN=\\xC2\\x9B31m", server[3]}},
        {.name = "nothing but the version", .tls = bare, .lines = {"TLS: TLSv1.2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TlsSessionLines(c.tls), c.lines);
    }
}

// The error box's details hold the same lines, after the peer, warning included.
TEST(SendDetailsTls, TheDetailsHoldTheSessionAfterThePeer) {
    TSendDetails details;
    details.Address = "https://127.0.0.1:8443/";
    details.PeerAddress = "127.0.0.1";
    details.PeerPort = 8443;
    details.Tls = Session(days(5) + 12h);
    EXPECT_EQ(SendDetailsText(details),
              "Address: https://127.0.0.1:8443/\n"
              "Peer: 127.0.0.1 port 8443\n"
              "TLS: TLSv1.3, cipher TLS_AES_256_GCM_SHA384\n"
              "Server certificate subject: CN=localhost,O=Example\n"
              "Server certificate issuer: CN=Example CA\n"
              "Server certificate expires: 2026-12-21T14:00:00Z\n"
              "Warning: the service's certificate expires in 5 days (2026-12-21T14:00:00Z)\n");
}

}  // namespace
