// Runs the window's sends on a worker thread, one at a time, so that the window keeps painting
// and answering while a send waits; hands each send's end back to the window's thread.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/CredentialsMemory.h"
#include "app/Keyring.h"
#include "common/Credentials.h"
#include "common/SendControl.h"
#include "service/SendEnd.h"

class TSendRunner : public QObject {
    Q_OBJECT
  public:
    // The end of a send, on the window's thread.
    using TEndHandler = std::function<void(TSendEnd end)>;

    explicit TSendRunner(TEndHandler onEnd, QObject* parent = nullptr);
    // Cancels a running send and waits for its worker.
    ~TSendRunner() override;

    bool Running() const { return worker_.joinable(); }
    // Starts `job` unless a send runs already (then false, nothing started).
    bool Start(TSendJob job);
    // Asks the running send to end; its end still arrives, marked cancelled.
    void Cancel();
    // Cancels the running send and waits for its worker; its end is dropped.
    void CancelAndWait();

    // The clock of the sends started from now on; the steady clock unless set.
    void SetClock(TSendClock clock) { clock_ = std::move(clock); }

    TSendProgress Progress() const;
    // The prompt that the running send holds open, if any.
    std::optional<TSendPrompt> Prompt() const;
    // The running send's own time so far, without what its prompts held it.
    std::chrono::steady_clock::duration Elapsed() const;

  private:
    void Deliver(unsigned sendNumber, TSendEnd end);

    TEndHandler onEnd_;
    std::thread worker_;
    TSendClock clock_;
    std::shared_ptr<TSendControl> control_;
    TSendTimeMark started_;
    unsigned sendNumber_ = 0;
};

// Runs `ask` on the thread of `window` (where a dialog may be shown) and waits for it to return,
// `prompt` held open on `control` meanwhile; what it raised is raised here. A cancel of the send
// ends the wait with EAbort while `ask` may still run: what it captures must outlive the wait
// (hold it by shared_ptr).
void AskOnWindowThread(QObject* window, TSendControl& control, TSendPrompt prompt,
                       std::function<void()> ask);

// Answers a send's demands for credentials: with what worked earlier in the window, else on the
// window's thread, from the keyring or through `ask`, while the worker waits; a cancel of the send
// ends the wait with EAbort. Keeps an answer in the window's memory (and the keyring, when it
// belongs there) once it has worked, and forgets it once it is refused. One per send.
class TWindowCredentialsPrompt : public ICredentialsProvider {
  public:
    // Shows the prompt; `offerKeyring`: whether it offers to remember the answer in the keyring.
    using TAsk = std::function<std::optional<TCredentialsAnswer>(
        const TCredentialsQuestion& question, bool offerKeyring)>;

    // `memory` and `keyring` (nullptr: none) belong to the window and outlive the send.
    TWindowCredentialsPrompt(QObject* window, TSendControl& control, TCredentialsMemory& memory,
                             IKeyring* keyring, TAsk ask)
        : window_(window),
          control_(control),
          memory_(memory),
          keyring_(keyring),
          ask_(std::move(ask)) {}

    std::optional<TCredentials> AskCredentials(const TCredentialsQuestion& question) override;
    void CredentialsWorked(const TCredentialsQuestion& question) override;

  private:
    std::optional<TCredentialsAnswer> AnswerOnWindowThread(const TCredentialsQuestion& question,
                                                           const std::string& key);
    void ForgetRefused(const std::string& key);

    // What this send gave for a key, until the side that asked took it or refused it.
    struct THanded {
        TCredentialsAnswer Answer;
        bool Remembered = false;  // it came from the window's memory
    };

    QObject* window_;
    TSendControl& control_;
    TCredentialsMemory& memory_;
    IKeyring* keyring_;
    TAsk ask_;
    std::map<std::string, THanded> handed_;
};
