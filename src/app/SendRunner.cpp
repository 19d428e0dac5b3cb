#include "app/SendRunner.h"

#include <condition_variable>
#include <mutex>

#include "common/Exceptions.h"

TSendRunner::TSendRunner(TEndHandler onEnd, QObject* parent)
    : QObject(parent), onEnd_(std::move(onEnd)) {}

TSendRunner::~TSendRunner() {
    CancelAndWait();
}

bool TSendRunner::Start(TJob job) {
    if (Running()) return false;
    control_ = std::make_shared<TSendControl>();
    started_ = std::chrono::steady_clock::now();
    const unsigned sendNumber = ++sendNumber_;
    worker_ = std::thread(
        [this, sendNumber, job = std::move(job), control = control_, started = started_] {
            TSendEnd end;
            try {
                end.Outcome = job(*control);
            } catch (...) {
                end.Failure = std::current_exception();
            }
            end.Cancelled = control->Cancelled() && !end.Outcome;
            end.Took = std::chrono::steady_clock::now() - started;
            // Queued to this object: dropped by Qt if the runner is gone by then.
            // Moved all the way: an outcome may carry an error text of many megabytes.
            QMetaObject::invokeMethod(
                this,
                [this, sendNumber, end = std::move(end)]() mutable {
                    Deliver(sendNumber, std::move(end));
                },
                Qt::QueuedConnection);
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

std::chrono::steady_clock::duration TSendRunner::Elapsed() const {
    return Running() ? std::chrono::steady_clock::now() - started_
                     : std::chrono::steady_clock::duration{};
}

namespace {

// What the worker and the window's thread share for one question. Shared, since a cancelled
// worker stops waiting while the prompt may still be open.
struct TPendingAnswer {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Done = false;
    std::optional<TCredentials> Answer;
    std::exception_ptr Failure;
};

}  // namespace

std::optional<TCredentials> TWindowCredentialsPrompt::AskCredentials(const std::string& address,
                                                                     const std::string& realm,
                                                                     bool forProxy) {
    auto pending = std::make_shared<TPendingAnswer>();
    QMetaObject::invokeMethod(
        window_,
        [pending, ask = ask_, address, realm, forProxy] {
            std::optional<TCredentials> answer;
            std::exception_ptr failure;
            try {
                answer = ask(address, realm, forProxy);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> guard(pending->Lock);
            pending->Answer = std::move(answer);
            pending->Failure = failure;
            pending->Done = true;
            pending->Changed.notify_all();
        },
        Qt::QueuedConnection);

    const TWakerScope waker(&control_, [pending] {
        std::lock_guard<std::mutex> guard(pending->Lock);
        pending->Changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(pending->Lock);
    pending->Changed.wait(lock, [&] { return pending->Done || control_.Cancelled(); });
    if (!pending->Done) throw EAbort();
    if (pending->Failure) std::rethrow_exception(pending->Failure);
    return std::move(pending->Answer);
}
