#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <thread>

#include "FMainTestSupport.h"
#include "app/SendRunner.h"

namespace {

TCredentialsQuestion Question(std::string host, std::string realm, std::string scheme,
                              bool forProxy = false) {
    return {.Address = "http://" + host + ":8080/soap",
            .Host = std::move(host),
            .Realm = std::move(realm),
            .Scheme = std::move(scheme),
            .ForProxy = forProxy};
}

TEST(CredentialsDialog, HidesThePasswordAndHandsBackWhatWasTyped) {
    TCredentialsDialog dialog(Question("h.test", "Staff", "Basic"));
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);

    dialog.UserNameEdit()->setText(QString::fromUtf8("J\xc3\xbcrgen"));
    dialog.PasswordEdit()->setText("p@ss word");
    const std::optional<TCredentials> accepted = dialog.Credentials(QDialog::Accepted);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->UserName, "J\xc3\xbcrgen");
    EXPECT_EQ(accepted->Password, "p@ss word");

    EXPECT_FALSE(dialog.Credentials(QDialog::Rejected).has_value()) << "cancel";
}

struct TWordingCase {
    TCredentialsQuestion question;
    QString prompt;
    QString title;
};

// The prompt names who asks and with which scheme, so that the user knows which account is meant.
TEST(CredentialsDialog, NamesTheHostTheSchemeAndTheRealm) {
    const std::vector<TWordingCase> cases = {
        {Question("127.0.0.1", "", "NTLM"), "127.0.0.1 asks for a user name and a password (NTLM).",
         "Authentication"},
        {Question("h.test", "Staff", "Basic"),
         "h.test asks for a user name and a password (Basic).\nRealm: Staff", "Authentication"},
        {Question("h.test", "a <b>bold</b> realm", "Digest"),
         "h.test asks for a user name and a password (Digest).\nRealm: a <b>bold</b> realm",
         "Authentication"},
        {Question("service.example", "", "NTLM", true),
         "The proxy for service.example asks for a user name and a password (NTLM).",
         "Proxy authentication"},
        {Question("service.example", "gate", "Basic", true),
         "The proxy for service.example asks for a user name and a password (Basic).\nRealm: gate",
         "Proxy authentication"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt.toStdString());
        const TCredentialsDialog dialog(c.question);
        EXPECT_EQ(dialog.PromptLabel()->text(), c.prompt);
        EXPECT_EQ(dialog.PromptLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(dialog.windowTitle(), c.title);
    }
}

// The worker's question reaches the window's thread whole, and the answer comes back.
TEST(WindowCredentialsPrompt, HandsTheWholeQuestionToTheWindow) {
    QObject window;
    TSendControl control;
    std::optional<TCredentialsQuestion> seen;
    TWindowCredentialsPrompt prompt(&window, control, [&seen](const TCredentialsQuestion& asked) {
        EXPECT_TRUE(OnTheWindowThread());
        seen = asked;
        return std::optional<TCredentials>(TCredentials{"alice", "Secret-1"});
    });
    const TCredentialsQuestion question = Question("127.0.0.1", "intranet", "NTLM", true);
    std::optional<TCredentials> answer;
    std::thread worker([&] { answer = prompt.AskCredentials(question); });
    RunEventsUntil([&seen] { return seen.has_value(); });
    worker.join();

    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->Address, question.Address);
    EXPECT_EQ(seen->Host, "127.0.0.1");
    EXPECT_EQ(seen->Realm, "intranet");
    EXPECT_EQ(seen->Scheme, "NTLM");
    EXPECT_TRUE(seen->ForProxy);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->UserName, "alice");
    EXPECT_EQ(answer->Password, "Secret-1");
}

}  // namespace
