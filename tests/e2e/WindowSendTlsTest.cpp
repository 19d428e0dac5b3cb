// The window's send to an https service that demands a client certificate: what it trusts and
// the certificate it offers come from the [Connection] section of its settings file.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "../gui/FMainTestSupport.h"
#include "RawHttpServer.h"
#include "TempFolder.h"
#include "TestCertificates.h"
#include "TriggerReplies.h"

using testsupport::RawHttpServer;
using testsupport::TestCertificates;
using testsupport::TRawReply;
using testsupport::TTlsFiles;

namespace {

struct TCase {
    std::string name;
    std::string connection;  // the [Connection] section's lines
    bool delivered;          // false: an error box, and the request never reached the service
};

TEST(WindowSendTls, TrustAndClientCertificateFromTheSettingsFile) {
    const auto& files = TestCertificates();
    const std::vector<TCase> cases = {
        {"authority and certificate",
         "CAFile=" + files.caFile + "\nClientCertificate=" + files.client.certificate +
             "\nClientKey=" + files.client.key + "\n",
         true},
        {"no certificate", "CAFile=" + files.caFile + "\n", false},
        {"no authority", "ClientCertificate=" + files.clientCombined + "\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTlsFiles serverFiles = files.trusted;
        serverFiles.clientAuthority = files.caFile;
        RawHttpServer server(serverFiles);
        server.Push(TRawReply::Close(TriggerReply(0)));
        TTempFolder folder("quorvane-window-tls");
        TMainForm form;
        auto scripted = std::make_unique<TScriptedDialogs>();
        TScriptedDialogs* dialogs = scripted.get();
        form.SetDialogs(std::move(scripted));
        form.SetSettingsFileName(folder.Write("quorvane.ini", "[Connection]\n" + c.connection));
        form.eAddress->setText(QString::fromStdString(server.Url("/soap")));
        form.eText->setPlainText("text");
        form.btnSendText->click();
        WaitUntilSendEnds(form);
        EXPECT_EQ(form.ResultLog(), c.delivered ? "OK\r\n" : "");
        EXPECT_EQ(dialogs->Errors.size(), c.delivered ? 0u : 1u);
        EXPECT_EQ(server.RequestCount(), c.delivered ? 1u : 0u);
    }
}

}  // namespace
