#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <atomic>
#include <deque>
#include <map>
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
    const std::optional<TCredentialsAnswer> accepted = dialog.Answer(QDialog::Accepted);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->Credentials.UserName, "J\xc3\xbcrgen");
    EXPECT_EQ(accepted->Credentials.Password, "p@ss word");

    EXPECT_FALSE(dialog.Answer(QDialog::Rejected).has_value()) << "cancel";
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
        // A label lays out all it is given, at once: a realm of a megabyte held the window up.
        {Question("h.test", std::string(100000, 'r'), "Basic"),
         "h.test asks for a user name and a password (Basic).\nRealm: " + QString(1017, 'r') +
             "\n" + QChar(0x2026) + " 98,983 more characters",
         "Authentication"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt.toStdString());
        const TCredentialsDialog dialog(c.question);
        // Without the zero-width spaces that let the label wrap a long run of characters.
        EXPECT_EQ(dialog.PromptLabel()->text().remove(QChar(0x200B)), c.prompt);
        EXPECT_EQ(dialog.PromptLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(dialog.windowTitle(), c.title);
    }
}

// The worker's question reaches the window's thread whole, and the answer comes back.
TEST(WindowCredentialsPrompt, HandsTheWholeQuestionToTheWindow) {
    QObject window;
    TSendControl control;
    std::optional<TCredentialsQuestion> seen;
    TCredentialsMemory memory;
    TWindowCredentialsPrompt prompt(
        &window, control, memory, nullptr, [&seen](const TCredentialsQuestion& asked, bool) {
            EXPECT_TRUE(OnTheWindowThread());
            seen = asked;
            return std::optional<TCredentialsAnswer>({.Credentials = {"alice", "Secret-1"}});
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

struct TKeyringBoxCase {
    const char* Name;
    bool Offered;
    bool Checked;
    bool InKeyring;
};

// The box is there only where a keyring answers, and only a shown, checked box sends the answer
// to the keyring.
TEST(CredentialsDialog, OffersTheKeyringOnlyWhereOneAnswers) {
    const std::vector<TKeyringBoxCase> cases = {
        {.Name = "offered, left alone", .Offered = true, .Checked = false, .InKeyring = false},
        {.Name = "offered, checked", .Offered = true, .Checked = true, .InKeyring = true},
        {.Name = "not offered", .Offered = false, .Checked = false, .InKeyring = false},
        {.Name = "not offered, checked behind the user's back",
         .Offered = false,
         .Checked = true,
         .InKeyring = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCredentialsDialog dialog(Question("h.test", "Staff", "Basic"), c.Offered);
        QCheckBox* box = dialog.RememberInKeyringBox();
        EXPECT_EQ(box->isHidden(), !c.Offered);
        EXPECT_EQ(box->text(), "Remember in the &keyring");
        EXPECT_FALSE(box->isChecked()) << "never checked for the user";
        box->setChecked(c.Checked);
        const std::optional<TCredentialsAnswer> answer = dialog.Answer(QDialog::Accepted);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->InKeyring, c.InKeyring);
    }
}

// The window's side of several sends: one memory and one keyring for the window, a prompt for
// each send, as TMainForm hands them out.
class RememberingPromptTest : public ::testing::Test {
  protected:
    struct TPromptAnswer {
        std::optional<TCredentials> Typed;  // std::nullopt: cancelled
        bool RememberInKeyring = false;
    };

    // A prompt for the next send.
    std::unique_ptr<TWindowCredentialsPrompt> NextSend(bool withKeyring = true) {
        return std::make_unique<TWindowCredentialsPrompt>(
            &window, control, memory, withKeyring ? &keyring : nullptr,
            [this](const TCredentialsQuestion& question, bool offerKeyring) {
                EXPECT_TRUE(OnTheWindowThread());
                asked.push_back(question);
                offers.push_back(offerKeyring);
                if (answers.empty()) {
                    ADD_FAILURE() << "unexpected prompt";
                    return std::optional<TCredentialsAnswer>();
                }
                const TPromptAnswer answer = answers.front();
                answers.pop_front();
                if (!answer.Typed) return std::optional<TCredentialsAnswer>();
                return std::optional<TCredentialsAnswer>(
                    {*answer.Typed, offerKeyring && answer.RememberInKeyring});
            });
    }

    // Asks from a worker, as the transport does, while the window's events run.
    std::optional<TCredentials> Ask(TWindowCredentialsPrompt& prompt,
                                    const TCredentialsQuestion& question) {
        std::optional<TCredentials> answer;
        std::atomic<bool> done = false;
        std::thread worker([&] {
            answer = prompt.AskCredentials(question);
            done = true;
        });
        RunEventsUntil([&] { return done.load(); });
        worker.join();
        return answer;
    }

    // The side took the answer; what it sends to the keyring reaches it.
    void Worked(TWindowCredentialsPrompt& prompt, const TCredentialsQuestion& question) {
        std::thread worker([&] { prompt.CredentialsWorked(question); });
        worker.join();
        QCoreApplication::processEvents();
    }

    static TCredentialsQuestion Refused(TCredentialsQuestion question) {
        question.Refused = true;
        return question;
    }

    QObject window;
    TSendControl control;
    TCredentialsMemory memory;
    TMemoryKeyring::TEntries keyringEntries;
    TMemoryKeyring keyring{keyringEntries, true};
    std::deque<TPromptAnswer> answers;
    std::vector<TCredentialsQuestion> asked;
    std::vector<bool> offers;

    const TCredentials right{"alice", "Right-1"};
    const TCredentials newer{"alice", "Newer-2"};
};

TCredentialsQuestion ServiceQuestion() {
    TCredentialsQuestion question = Question("h.test", "Staff", "Basic");
    question.AddressScheme = "http";
    question.Port = 8080;
    return question;
}

TEST_F(RememberingPromptTest, AnAnswerThatWorkedIsGivenAgainWithoutAsking) {
    const TCredentialsQuestion question = ServiceQuestion();
    answers.push_back({right});
    auto first = NextSend(false);
    EXPECT_EQ(Ask(*first, question)->Password, right.Password);
    Worked(*first, question);

    auto second = NextSend(false);
    const std::optional<TCredentials> again = Ask(*second, question);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->UserName, right.UserName);
    EXPECT_EQ(again->Password, right.Password);
    EXPECT_EQ(asked.size(), 1u) << "asked once for two sends";
}

TEST_F(RememberingPromptTest, AnAnswerNotYetTakenIsNotKept) {
    const TCredentialsQuestion question = ServiceQuestion();
    answers = {{right}, {right}};
    auto first = NextSend(false);
    Ask(*first, question);  // the send failed, or was cancelled, before the service answered

    auto second = NextSend(false);
    Ask(*second, question);
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(RememberingPromptTest, ARefusedRememberedAnswerIsForgottenAndAskedAgain) {
    const TCredentialsQuestion question = ServiceQuestion();
    answers = {{right}, {newer}};
    auto first = NextSend(false);
    Ask(*first, question);
    Worked(*first, question);

    // The password was changed on the service meanwhile.
    auto second = NextSend(false);
    EXPECT_EQ(Ask(*second, question)->Password, right.Password);
    EXPECT_EQ(Ask(*second, Refused(question))->Password, newer.Password);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[1].Refused);
    Worked(*second, Refused(question));

    auto third = NextSend(false);
    EXPECT_EQ(Ask(*third, question)->Password, newer.Password);
    EXPECT_EQ(asked.size(), 2u);
}

// Another service, realm, port, scheme or side is another account: asked anew.
TEST_F(RememberingPromptTest, KeepsEachAnswerForItsServiceRealmAndSide) {
    const TCredentialsQuestion known = ServiceQuestion();
    answers.push_back({right});
    auto first = NextSend(false);
    Ask(*first, known);
    Worked(*first, known);

    struct TOtherCase {
        const char* Name;
        std::function<void(TCredentialsQuestion&)> Change;
    };
    const std::vector<TOtherCase> cases = {
        {"another host", [](TCredentialsQuestion& q) { q.Host = "h2.test"; }},
        {"another port", [](TCredentialsQuestion& q) { q.Port = 8081; }},
        {"https", [](TCredentialsQuestion& q) { q.AddressScheme = "https"; }},
        {"another realm", [](TCredentialsQuestion& q) { q.Realm = "Admins"; }},
        {"the proxy", [](TCredentialsQuestion& q) { q.ForProxy = true; }},
        {"another proxy",
         [](TCredentialsQuestion& q) {
             q.ForProxy = true;
             q.Proxy = "http://gate2.test:3128";
         }},
    };
    // A proxy's answer is kept with its proxy.
    TCredentialsQuestion viaGate = known;
    viaGate.ForProxy = true;
    viaGate.Proxy = "http://gate.test:3128";
    answers.push_back({right});
    auto gate = NextSend(false);
    Ask(*gate, viaGate);
    Worked(*gate, viaGate);
    const size_t askedBefore = asked.size();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCredentialsQuestion other = known;
        c.Change(other);
        answers.push_back({newer});
        auto send = NextSend(false);
        EXPECT_EQ(Ask(*send, other)->Password, newer.Password);
    }
    EXPECT_EQ(asked.size(), askedBefore + cases.size());
}

TEST_F(RememberingPromptTest, AnAnswerCheckedForTheKeyringIsStoredOnceItWorked) {
    const TCredentialsQuestion question = ServiceQuestion();
    answers.push_back({right, true});
    auto first = NextSend();
    Ask(*first, question);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_TRUE(offers[0]);
    EXPECT_TRUE(keyringEntries.empty()) << "stored before it was known to work";
    Worked(*first, question);
    ASSERT_EQ(keyringEntries.size(), 1u);
    EXPECT_EQ(keyringEntries.begin()->second.Password, right.Password);

    // The next window reads it without asking.
    TCredentialsMemory nextWindow;
    TWindowCredentialsPrompt second(&window, control, nextWindow, &keyring,
                                    [](const TCredentialsQuestion&, bool) {
                                        ADD_FAILURE() << "asked in spite of the keyring";
                                        return std::optional<TCredentialsAnswer>();
                                    });
    const std::optional<TCredentials> stored = Ask(second, question);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->Password, right.Password);
}

TEST_F(RememberingPromptTest, AStoredAnswerThatIsRefusedLeavesTheKeyring) {
    const TCredentialsQuestion question = ServiceQuestion();
    keyringEntries[CredentialsKeyOf(question)] = right;
    answers.push_back({newer, false});
    auto send = NextSend();
    EXPECT_EQ(Ask(*send, question)->Password, right.Password);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(Ask(*send, Refused(question))->Password, newer.Password);
    EXPECT_TRUE(keyringEntries.empty()) << "the refused password is still in the keyring";
    Worked(*send, Refused(question));
    EXPECT_TRUE(keyringEntries.empty()) << "the box was left unchecked";
}

TEST_F(RememberingPromptTest, AnUncheckedBoxKeepsTheAnswerForThisWindowOnly) {
    const TCredentialsQuestion question = ServiceQuestion();
    answers.push_back({right, false});
    auto send = NextSend();
    Ask(*send, question);
    Worked(*send, question);
    EXPECT_TRUE(keyringEntries.empty());
    EXPECT_EQ(Ask(*NextSend(), question)->Password, right.Password);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(RememberingPromptTest, WithoutAKeyringTheBoxIsNotOffered) {
    TMemoryKeyring silent(keyringEntries, false);
    const TCredentialsQuestion question = ServiceQuestion();
    answers.push_back({right, true});
    TWindowCredentialsPrompt send(
        &window, control, memory, &silent, [this](const TCredentialsQuestion&, bool offerKeyring) {
            offers.push_back(offerKeyring);
            return std::optional<TCredentialsAnswer>({right, offerKeyring});
        });
    Ask(send, question);
    Worked(send, question);
    EXPECT_EQ(offers, std::vector<bool>{false});
    EXPECT_TRUE(keyringEntries.empty());
}

}  // namespace
