#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempFolder.h"
#include "settings/ConnectionSettings.h"

namespace {

struct TCase {
    std::string name;
    std::string section;  // what the file holds
    TConnectionSettings expected;
};

TEST(ConnectionSettings, ReadsEachKeyAndTakesFileNamesFromTheSettingsFolder) {
    TTempFolder folder("quorvane-connection-settings");
    const std::string here = folder.Path().string() + "/";
    const std::vector<TCase> cases = {
        {"no section", "[Settings]\r\nAddress=http://h/\r\n", {}},
        {"every key",
         "[Connection]\r\nProxy=http://proxy:3128\r\nProxyBypass=localhost,.corp\r\n"
         "CAFile=/etc/corp/ca.pem\r\nClientCertificate=/home/me/me.p12\r\n"
         "ClientKey=/home/me/me.key\r\n",
         {.Proxy = "http://proxy:3128",
          .ProxyBypass = "localhost,.corp",
          .CAFile = "/etc/corp/ca.pem",
          .ClientCertificate = "/home/me/me.p12",
          .ClientKey = "/home/me/me.key"}},
        {"relative file names",
         "[Connection]\nCAFile=ca.pem\nClientCertificate=certs/me.pem\nClientKey=../me.key\n",
         {.CAFile = here + "ca.pem",
          .ClientCertificate = here + "certs/me.pem",
          .ClientKey = here + "../me.key"}},
        // Not a file name: a proxy without a scheme is a host name.
        {"proxy left as written",
         "[Connection]\nProxy=proxy:3128\nProxyBypass=*\n",
         {.Proxy = "proxy:3128", .ProxyBypass = "*"}},
        {"keys of another section",
         "[Other]\nCAFile=/x.pem\n[Connection]\nProxy=direct\n",
         {.Proxy = "direct"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.Write("quorvane.ini", c.section);
        const TSettingsFiles files{.ReadOrder = {file}, .WriteFile = file, .FolderToCreate = {}};
        EXPECT_EQ(ReadConnectionSettings(files), c.expected);
    }
}

}  // namespace
