// A main window whose trigger call and dialogs are scripted by the test.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/FMain.h"
#include "app/FMainDialogs.h"
#include "app/Keyring.h"
#include "common/Exceptions.h"

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Runs the window's events until `done` holds; false, having failed the test, when that takes
// longer than `limit` (a bound against a hang, not a measure of speed).
inline bool RunEventsUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "gave up waiting after " << limit.count() << " ms";
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Runs the window's events until the send it is running has ended and its end is shown: the log
// entries appended or the error box shown.
inline void WaitUntilSendEnds(TMainForm& form) {
    RunEventsUntil([&form] { return !form.Sending(); });
}

struct TShownError {
    QString Caption;
    QString Text;
    QString Details;
};

inline bool OnTheWindowThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The first of a file dialog's scripted answers, taken off; a failure when there is none.
inline std::optional<QString> NextFileAnswer(std::deque<std::optional<QString>>& answers,
                                             const char* dialog) {
    if (answers.empty()) {
        ADD_FAILURE() << "unexpected " << dialog << " dialog";
        return std::nullopt;
    }
    // Copied through a plain QString: GCC takes a copied optional<QString> for uninitialised.
    const bool chosen = answers.front().has_value();
    const QString name = chosen ? *answers.front() : QString();
    answers.pop_front();
    if (!chosen) return std::nullopt;
    return name;
}

// Every dialog must be opened by the window's thread, never by a send's worker.
class TScriptedDialogs : public IFormDialogs {
  public:
    std::optional<QString> AskOpenFileName(QWidget* owner, const QString& filter,
                                           const QString& startName) override {
        EXPECT_NE(owner, nullptr);
        EXPECT_TRUE(OnTheWindowThread());
        Filters.push_back(filter);
        StartNames.push_back(startName);
        return NextFileAnswer(FileAnswers, "open");
    }
    std::optional<QString> AskSaveFileName(QWidget* owner, const QString& filter,
                                           const QString& startName) override {
        EXPECT_NE(owner, nullptr);
        EXPECT_TRUE(OnTheWindowThread());
        SaveFilters.push_back(filter);
        SaveStartNames.push_back(startName);
        return NextFileAnswer(SaveAnswers, "save");
    }
    void ShowError(QWidget* owner, const QString& caption, const QString& text,
                   const QString& details) override {
        EXPECT_NE(owner, nullptr);
        EXPECT_TRUE(OnTheWindowThread());
        Errors.push_back({caption, text, details});
    }
    std::optional<TCredentialsAnswer> AskCredentials(QWidget* owner,
                                                     const TCredentialsQuestion& question,
                                                     bool offerKeyring) override {
        EXPECT_NE(owner, nullptr);
        EXPECT_TRUE(OnTheWindowThread());
        CredentialQuestions.push_back(question);
        KeyringOffers.push_back(offerKeyring);
        if (CredentialAnswers.empty()) {
            ADD_FAILURE() << "unexpected credentials prompt";
            return std::nullopt;
        }
        std::optional<TCredentials> answer = CredentialAnswers.front();
        CredentialAnswers.pop_front();
        if (!answer) return std::nullopt;
        // The box can be checked only where it is shown.
        return TCredentialsAnswer{*answer, offerKeyring && RememberInKeyring};
    }

    // How the service is reached.
    std::optional<TConnectionSettings> AskConnectionSettings(
        QWidget* owner, const TConnectionSettings& stored,
        const TConnectionFilesCheckFor& check) override {
        EXPECT_NE(owner, nullptr);
        EXPECT_TRUE(OnTheWindowThread());
        ConnectionShown.push_back(stored);
        ConnectionChecks.push_back(check(stored));
        if (ConnectionAnswers.empty()) {
            ADD_FAILURE() << "unexpected connection dialog";
            return std::nullopt;
        }
        std::optional<TConnectionSettings> answer = ConnectionAnswers.front();
        ConnectionAnswers.pop_front();
        return answer;
    }
    std::optional<std::string> AskPassphrase(QWidget* owner, const QString& fileName) override {
        EXPECT_NE(owner, nullptr);
        EXPECT_TRUE(OnTheWindowThread());
        PassphraseFiles.push_back(fileName);
        if (PassphraseAnswers.empty()) {
            ADD_FAILURE() << "unexpected passphrase prompt";
            return std::nullopt;
        }
        std::optional<std::string> answer = PassphraseAnswers.front();
        PassphraseAnswers.pop_front();
        return answer;
    }
    bool ConfirmSend(QWidget* owner, const QString& question) override {
        EXPECT_NE(owner, nullptr);
        EXPECT_TRUE(OnTheWindowThread());
        SendQuestions.push_back(question);
        if (SendConfirmations.empty()) {
            ADD_FAILURE() << "unexpected question: " << question.toStdString();
            return false;
        }
        const bool confirmed = SendConfirmations.front();
        SendConfirmations.pop_front();
        return confirmed;
    }
    void ShowAbout(QWidget* owner, const QString& text) override {
        EXPECT_NE(owner, nullptr);
        EXPECT_TRUE(OnTheWindowThread());
        AboutTexts.push_back(text);
    }
    std::deque<bool> SendConfirmations;
    std::vector<QString> SendQuestions;
    std::vector<QString> AboutTexts;

    std::deque<std::optional<TConnectionSettings>> ConnectionAnswers;
    std::vector<TConnectionSettings> ConnectionShown;
    std::vector<TConnectionFilesCheck> ConnectionChecks;  // of what each dialog was shown
    std::deque<std::optional<std::string>> PassphraseAnswers;
    std::vector<QString> PassphraseFiles;

    std::deque<std::optional<QString>> SaveAnswers;
    std::vector<QString> SaveFilters;
    std::vector<QString> SaveStartNames;

    std::deque<std::optional<QString>> FileAnswers;
    std::vector<QString> Filters;
    std::vector<QString> StartNames;
    std::vector<TShownError> Errors;
    std::deque<std::optional<TCredentials>> CredentialAnswers;
    std::vector<TCredentialsQuestion> CredentialQuestions;
    std::vector<bool> KeyringOffers;  // whether each prompt offered the keyring
    bool RememberInKeyring = false;   // the user checks the box wherever it is offered
};

// A keyring in memory: `entries` outlives the window, as the desktop's keyring does.
class TMemoryKeyring : public IKeyring {
  public:
    using TEntries = std::map<std::string, TCredentials>;
    explicit TMemoryKeyring(TEntries& entries, bool available = true)
        : entries_(entries), available_(available) {}

    bool Available() override {
        EXPECT_TRUE(OnTheWindowThread());
        return available_;
    }
    std::optional<TCredentials> Read(const std::string& key) override {
        EXPECT_TRUE(available_) << "read from a keyring that does not answer";
        EXPECT_TRUE(OnTheWindowThread());
        const auto found = entries_.find(key);
        if (found == entries_.end()) return std::nullopt;
        return found->second;
    }
    void Store(const std::string& key, const TCredentials& credentials) override {
        EXPECT_TRUE(available_) << "stored in a keyring that does not answer";
        EXPECT_TRUE(OnTheWindowThread());
        entries_.insert_or_assign(key, credentials);
    }
    void Delete(const std::string& key) override {
        EXPECT_TRUE(OnTheWindowThread());
        entries_.erase(key);
    }

  private:
    TEntries& entries_;
    bool available_;
};

// Holds a scripted send on its worker until the test opens the gate or the send is cancelled, as
// a send that waits for its answer does.
class TSendGate {
  public:
    void Open() {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    // True when opened; raises EAbort, as the exchange does, when the send was cancelled first.
    void Pass(TSendControl& control) {
        const TWakerScope waker(&control, [this] {
            std::lock_guard<std::mutex> guard(lock_);
            changed_.notify_all();
        });
        std::unique_lock<std::mutex> lock(lock_);
        entered_ = true;
        changed_.wait(lock, [&] { return open_ || control.Cancelled(); });
        if (!open_) throw EAbort();
    }
    bool Entered() {
        std::lock_guard<std::mutex> guard(lock_);
        return entered_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    bool entered_ = false;
};

struct TTriggerCallSeen {
    std::string Address;
    std::u16string Text;
};

class MainFormTest : public ::testing::Test {
  protected:
    using TReaction = std::function<TriggerOutcome(TSendControl& control)>;

    void SetUp() override {
        form = std::make_unique<TMainForm>();
        auto scripted = std::make_unique<TScriptedDialogs>();
        dialogs = scripted.get();
        form->SetDialogs(std::move(scripted));
        // Runs on the send's worker while the test's thread waits in WaitUntilSendEnds.
        form->SetTriggerCall(
            [this](const std::string& address, std::u16string_view text, TSendControl& control) {
                calls.push_back({address, std::u16string(text)});
                if (reactions.empty()) {
                    ADD_FAILURE() << "unexpected trigger call";
                    return TriggerOutcome{};
                }
                TReaction reaction = std::move(reactions.front());
                reactions.pop_front();
                return reaction(control);
            });
    }

    void Answer(int32_t result, std::u16string errorText = {}) {
        reactions.push_back([=](TSendControl&) { return TriggerOutcome{result, errorText}; });
    }
    // The next send waits at `gate`, then answers `result`.
    void AnswerAfter(TSendGate& gate, int32_t result = 0) {
        reactions.push_back([&gate, result](TSendControl& control) {
            gate.Pass(control);
            return TriggerOutcome{result, {}};
        });
    }
    template <class E>
    void Fail(E exception) {
        reactions.push_back([=](TSendControl&) -> TriggerOutcome { throw exception; });
    }

    std::unique_ptr<TMainForm> form;
    TScriptedDialogs* dialogs = nullptr;
    std::deque<TReaction> reactions;
    std::vector<TTriggerCallSeen> calls;
};
