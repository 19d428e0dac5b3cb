// A credentials provider that answers from a script and records every question, for tests of
// the demands for credentials.
#pragma once

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "common/Credentials.h"

namespace testsupport {

class TScriptedCredentials : public ICredentialsProvider {
  public:
    // std::nullopt in the script, or a question beyond its end, is a cancelled prompt.
    explicit TScriptedCredentials(std::deque<std::optional<TCredentials>> answers)
        : answers_(std::move(answers)) {}

    std::optional<TCredentials> AskCredentials(const TCredentialsQuestion& question) override {
        asked.push_back(question);
        if (answers_.empty()) return std::nullopt;
        auto answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    }

    void CredentialsWorked(const TCredentialsQuestion& question) override {
        worked.push_back(question);
    }

    std::vector<TCredentialsQuestion> asked;
    std::vector<TCredentialsQuestion> worked;  // the questions whose answers went through

  private:
    std::deque<std::optional<TCredentials>> answers_;
};

}  // namespace testsupport
