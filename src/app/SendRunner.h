// Runs the window's sends on a worker thread, one at a time, so that the window keeps painting
// and answering while a send waits; hands each send's end back to the window's thread.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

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

    TSendProgress Progress() const;
    std::chrono::steady_clock::duration Elapsed() const;

  private:
    void Deliver(unsigned sendNumber, TSendEnd end);

    TEndHandler onEnd_;
    std::thread worker_;
    std::shared_ptr<TSendControl> control_;
    std::chrono::steady_clock::time_point started_;
    unsigned sendNumber_ = 0;
};

// Runs `ask` on the thread of `window` (where a dialog may be shown) and waits for it to return;
// what it raised is raised here. A cancel of the send ends the wait with EAbort while `ask` may
// still run: what it captures must outlive the wait (hold it by shared_ptr).
void AskOnWindowThread(QObject* window, TSendControl& control, std::function<void()> ask);

// Hands a send's demand for credentials from the worker to the window's thread, where `ask`
// shows the prompt, and waits for the answer. A cancel of the send ends the wait with EAbort.
class TWindowCredentialsPrompt : public ICredentialsProvider {
  public:
    using TAsk = std::function<std::optional<TCredentials>(const TCredentialsQuestion& question)>;

    TWindowCredentialsPrompt(QObject* window, TSendControl& control, TAsk ask)
        : window_(window), control_(control), ask_(std::move(ask)) {}

    std::optional<TCredentials> AskCredentials(const TCredentialsQuestion& question) override;

  private:
    QObject* window_;
    TSendControl& control_;
    TAsk ask_;
};
