#include "app/SendRunner.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "app/PostTo.h"
#include "common/Exceptions.h"

TSendRunner::TSendRunner(TEndHandler onEnd, QObject* parent)
    : QObject(parent), onEnd_(std::move(onEnd)) {}

TSendRunner::~TSendRunner() {
    CancelAndWait();
}

bool TSendRunner::Start(TSendJob job) {
    if (Running()) return false;
    control_ = std::make_shared<TSendControl>(clock_);
    started_ = control_->MarkTime();
    const unsigned sendNumber = ++sendNumber_;
    worker_ = std::thread([this, sendNumber, job = std::move(job), control = control_] {
        TSendEnd end = RunSendToEnd(*control, job);
        // Queued to this object: dropped by Qt if the runner is gone by then.
        // Moved all the way: an outcome may carry an error text of many megabytes.
        PostTo(this, [this, sendNumber, end = std::move(end)]() mutable {
            Deliver(sendNumber, std::move(end));
        });
    });
    return true;
}

void TSendRunner::Cancel() {
    if (control_) control_->Cancel();
}

void TSendRunner::CancelAndWait() {
    if (!Running()) return;
    control_->Cancel();
    worker_.join();
    // The end that the worker queued no longer belongs to the current send.
    ++sendNumber_;
}

void TSendRunner::Deliver(unsigned sendNumber, TSendEnd end) {
    if (sendNumber != sendNumber_) return;
    worker_.join();
    onEnd_(std::move(end));
}

TSendProgress TSendRunner::Progress() const {
    return control_ ? control_->Progress() : TSendProgress{};
}

std::optional<TSendPrompt> TSendRunner::Prompt() const {
    return control_ && Running() ? control_->Prompt() : std::nullopt;
}

std::chrono::steady_clock::duration TSendRunner::Elapsed() const {
    return Running() ? control_->TimeSince(started_) : std::chrono::steady_clock::duration{};
}

namespace {

// What the worker and the window's thread share for one question. Shared, since a cancelled
// worker stops waiting while the prompt may still be open.
struct TPendingAnswer {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Done = false;
    std::exception_ptr Failure;
};

}  // namespace

void AskOnWindowThread(QObject* window, TSendControl& control, TSendPrompt prompt,
                       std::function<void()> ask) {
    // Open before the post, so that the window finds it open when the prompt shows.
    const TPromptScope promptOpen(control, prompt);
    auto pending = std::make_shared<TPendingAnswer>();
    PostTo(window, [pending, ask = std::move(ask)] {
        std::exception_ptr failure;
        try {
            ask();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> guard(pending->Lock);
        pending->Failure = failure;
        pending->Done = true;
        pending->Changed.notify_all();
    });

    const TWakerScope waker(&control, [pending] {
        std::lock_guard<std::mutex> guard(pending->Lock);
        pending->Changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(pending->Lock);
    pending->Changed.wait(lock, [&] { return pending->Done || control.Cancelled(); });
    if (!pending->Done) throw EAbort();
    if (pending->Failure) std::rethrow_exception(pending->Failure);
}

std::optional<TCredentials> TWindowCredentialsPrompt::AskCredentials(
    const TCredentialsQuestion& question) {
    const std::string key = CredentialsKeyOf(question);
    if (question.Refused) {
        ForgetRefused(key);
    } else if (std::optional<TCredentialsAnswer> kept = memory_.Find(key)) {
        handed_.insert_or_assign(key, THanded{*kept, true});
        return kept->Credentials;
    }
    std::optional<TCredentialsAnswer> answer = AnswerOnWindowThread(question, key);
    if (!answer) return std::nullopt;
    handed_.insert_or_assign(key, THanded{*answer, false});
    return answer->Credentials;
}

void TWindowCredentialsPrompt::CredentialsWorked(const TCredentialsQuestion& question) {
    const std::string key = CredentialsKeyOf(question);
    const auto handed = handed_.find(key);
    if (handed == handed_.end()) return;
    if (!handed->second.Remembered) {
        const TCredentialsAnswer& answer = handed->second.Answer;
        memory_.Remember(key, answer);
        if (answer.InKeyring && keyring_ != nullptr) {
            PostTo(window_, [keyring = keyring_, key, credentials = answer.Credentials] {
                keyring->Store(key, credentials);
            });
        }
    }
    handed_.erase(handed);
}

// What this send gave for `key` was refused: neither the window nor the keyring may give it again.
void TWindowCredentialsPrompt::ForgetRefused(const std::string& key) {
    memory_.Forget(key);
    const auto handed = handed_.find(key);
    if (handed == handed_.end()) return;
    if (handed->second.Answer.InKeyring && keyring_ != nullptr) {
        // Queued before the question that follows, so the keyring has lost it before it is asked.
        PostTo(window_, [keyring = keyring_, key] { keyring->Delete(key); });
    }
    handed_.erase(handed);
}

std::optional<TCredentialsAnswer> TWindowCredentialsPrompt::AnswerOnWindowThread(
    const TCredentialsQuestion& question, const std::string& key) {
    // Written by the window's thread before the wait ends, read only after it.
    auto answer = std::make_shared<std::optional<TCredentialsAnswer>>();
    AskOnWindowThread(window_, control_, TSendPrompt::Credentials,
                      [answer, ask = ask_, keyring = keyring_, question, key] {
                          const bool keyringAnswers = keyring != nullptr && keyring->Available();
                          if (keyringAnswers && !question.Refused) {
                              if (std::optional<TCredentials> stored = keyring->Read(key)) {
                                  *answer = TCredentialsAnswer{std::move(*stored), true};
                                  return;
                              }
                          }
                          *answer = ask(question, keyringAnswers);
                      });
    return std::move(*answer);
}
