// A main window whose trigger call and dialogs are scripted by the test.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/FMain.h"
#include "app/FMainDialogs.h"

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Runs the window's events until the send it is running has ended and its end is shown: the log
// entries appended or the error box shown. A send that outlasts `limit` fails the test.
inline void WaitUntilSendEnds(TMainForm& form,
                              std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (form.Sending()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the send did not end in time";
            return;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

struct TShownError {
    QString Caption;
    QString Text;
};

struct TCredentialQuestion {
    std::string Address;
    std::string Realm;
    bool ForProxy = false;
};

class TScriptedDialogs : public IFormDialogs {
  public:
    std::optional<QString> AskOpenFileName(QWidget* owner, const QString& filter,
                                           const QString& startName) override {
        EXPECT_NE(owner, nullptr);
        Filters.push_back(filter);
        StartNames.push_back(startName);
        if (FileAnswers.empty()) {
            ADD_FAILURE() << "unexpected open dialog";
            return std::nullopt;
        }
        const bool chosen = FileAnswers.front().has_value();
        const QString name = chosen ? *FileAnswers.front() : QString();
        FileAnswers.pop_front();
        if (!chosen) return std::nullopt;
        return name;
    }
    void ShowError(QWidget* owner, const QString& caption, const QString& text) override {
        EXPECT_NE(owner, nullptr);
        Errors.push_back({caption, text});
    }
    std::optional<TCredentials> AskCredentials(QWidget* owner, const std::string& address,
                                               const std::string& realm, bool forProxy) override {
        EXPECT_NE(owner, nullptr);
        CredentialQuestions.push_back({address, realm, forProxy});
        if (CredentialAnswers.empty()) {
            ADD_FAILURE() << "unexpected credentials prompt";
            return std::nullopt;
        }
        std::optional<TCredentials> answer = CredentialAnswers.front();
        CredentialAnswers.pop_front();
        return answer;
    }

    std::deque<std::optional<QString>> FileAnswers;
    std::vector<QString> Filters;
    std::vector<QString> StartNames;
    std::vector<TShownError> Errors;
    std::deque<std::optional<TCredentials>> CredentialAnswers;
    std::vector<TCredentialQuestion> CredentialQuestions;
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
    template <class E>
    void Fail(E exception) {
        reactions.push_back([=](TSendControl&) -> TriggerOutcome { throw exception; });
    }

    std::unique_ptr<TMainForm> form;
    TScriptedDialogs* dialogs = nullptr;
    std::deque<TReaction> reactions;
    std::vector<TTriggerCallSeen> calls;
};
