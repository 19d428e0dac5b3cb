// While a send waits for the user at a prompt the status bar says what it waits for, and the time
// the send is said to have taken leaves out the time the user spent typing. The window's own
// sends, to a loopback service; the send's clock is the test's, moved only by the service's
// answers and by the user at the prompt.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../e2e/TriggerReplies.h"
#include "FMainTestSupport.h"
#include "FakeSendClock.h"
#include "RawHttpServer.h"
#include "SignInServer.h"
#include "TempFolder.h"
#include "TestCertificates.h"

namespace {

using namespace std::chrono_literals;
using testsupport::RawHttpServer;
using testsupport::TestCertificates;
using testsupport::TFakeSendClock;
using testsupport::TRawReply;

// The user takes this long at every prompt.
constexpr auto kTyping = 7810ms;
// And the service this long for every answer.
constexpr auto kAnswering = 120ms;

// Notes what the status bar says when a prompt opens, then takes the user's time to answer.
class TSlowUserDialogs : public TScriptedDialogs {
  public:
    TSlowUserDialogs(const QLabel* status, TFakeSendClock& clock)
        : status_(status), clock_(clock) {}

    std::optional<TCredentialsAnswer> AskCredentials(QWidget* owner,
                                                     const TCredentialsQuestion& question,
                                                     bool offerKeyring) override {
        StatusAtPrompts.push_back(status_->text());
        clock_.Advance(kTyping);
        return TScriptedDialogs::AskCredentials(owner, question, offerKeyring);
    }
    std::optional<std::string> AskPassphrase(QWidget* owner, const QString& fileName) override {
        StatusAtPrompts.push_back(status_->text());
        clock_.Advance(kTyping);
        return TScriptedDialogs::AskPassphrase(owner, fileName);
    }

    std::vector<QString> StatusAtPrompts;

  private:
    const QLabel* status_;
    TFakeSendClock& clock_;
};

struct TPromptCase {
    std::string Name;
    bool SignIn = false;                 // the service demands Basic sign-in
    std::string ClientCertificate = {};  // one whose passphrase is asked for
    QString StatusAtPrompt;
    QString StatusAtEnd;
};

TEST(WindowPromptClock, TheStatusSaysWhatThePromptWaitsForAndItsTimeIsLeftOut) {
    const TCredentials user{"operator", "pw-R1ght-7c"};
    const std::vector<TPromptCase> cases = {
        // Two answers: the demand, and the result once signed in.
        {.Name = "credentials",
         .SignIn = true,
         .StatusAtPrompt = "Waiting for credentials (0.1 s)",
         .StatusAtEnd = "OK in 0.24 s"},
        // Asked for before anything is sent.
        {.Name = "passphrase",
         .ClientCertificate = TestCertificates().clientP12,
         .StatusAtPrompt = "Waiting for the passphrase (0.0 s)",
         .StatusAtEnd = "OK in 0.12 s"},
    };
    for (const TPromptCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeSendClock clock;
        RawHttpServer server;
        const RawHttpServer::Responder answer =
            c.SignIn
                ? testsupport::SignInResponder(testsupport::TSignInScheme::Basic, user,
                                               TriggerReply(0))
                : [](const std::string&, std::size_t) { return TRawReply::Close(TriggerReply(0)); };
        server.SetResponder([&clock, answer](const std::string& request, std::size_t index) {
            clock.Advance(kAnswering);
            return answer(request, index);
        });
        TTempFolder folder("quorvane-prompt-clock");
        const std::string settings = folder.Write(
            "quorvane.ini", "[Connection]\nClientCertificate=" + c.ClientCertificate + "\n");

        TMainForm form;
        auto scripted = std::make_unique<TSlowUserDialogs>(form.lblSendStatus, clock);
        TSlowUserDialogs& dialogs = *scripted;
        form.SetDialogs(std::move(scripted));
        TMemoryKeyring::TEntries noEntries;
        form.SetKeyring(std::make_unique<TMemoryKeyring>(noEntries, false));
        form.SetSettingsFileName(settings);
        form.SetSendClock(clock.Clock());
        form.eAddress->setText(QString::fromStdString(server.Url("/soap")));
        if (c.SignIn) dialogs.CredentialAnswers.push_back(user);
        if (!c.ClientCertificate.empty()) {
            dialogs.PassphraseAnswers.push_back(testsupport::kClientPassphrase);
        }

        form.btnSendText->click();
        WaitUntilSendEnds(form);

        EXPECT_EQ(dialogs.StatusAtPrompts, std::vector<QString>{c.StatusAtPrompt});
        EXPECT_EQ(form.lblSendStatus->text(), c.StatusAtEnd);
        EXPECT_EQ(form.ResultLog(), "OK\r\n");
        EXPECT_TRUE(dialogs.Errors.empty());
    }
}

}  // namespace
