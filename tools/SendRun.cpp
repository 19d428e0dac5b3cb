#include "SendRun.h"

#include <chrono>

#include "common/ErrorText.h"
#include "common/Exceptions.h"

namespace {

// Sends texts one after the other through one proxy, whose transport keeps the connection
// between them. A proxy that could not be made (an invalid address) fails the text it was made
// for, and is tried again for the next.
class TSender {
  public:
    TSender(const std::string& address, const TSendLimits& limits, TSendControl& control)
        : address_(address), limits_(limits), control_(control) {}

    TSendEnd Send(const TRunText& text) {
        control_.Details() = TSendDetails();
        const auto started = std::chrono::steady_clock::now();
        TSendEnd end = Ended(text);
        const auto took = std::chrono::steady_clock::now() - started;
        control_.Details().Took = took;
        end.Took = took;
        return end;
    }

  private:
    TSendEnd Ended(const TRunText& text) {
        if (text.Failure) return {.Failure = *text.Failure};
        try {
            control_.ThrowIfCancelled();
            if (!session_) session_.emplace(address_, nullptr, &control_, limits_);
            return {.Outcome = session_->Call(text.Text)};
        } catch (const EAbort&) {
            return {};
        } catch (const Exception& error) {
            return {.Failure = ErrorBoxText(error.Message())};
        } catch (const std::exception& error) {
            return {.Failure = ErrorBoxText(error.what())};
        }
    }

    const std::string& address_;
    const TSendLimits& limits_;
    TSendControl& control_;
    std::optional<TTriggerSession> session_;
};

}  // namespace

TSendRun::TSendRun(const std::vector<TRunText>& texts, const std::string& address,
                   const TSendLimits& limits, const std::vector<TSendControl*>& controls,
                   bool stopAtFailure, TAfterSend afterSend)
    : texts_(texts),
      address_(address),
      limits_(limits),
      stopAtFailure_(stopAtFailure),
      afterSend_(std::move(afterSend)),
      ends_(texts.size()) {
    for (TSendControl* control : controls) {
        workers_.emplace_back([this, control] { Work(*control); });
    }
}

TSendRun::~TSendRun() {
    Stop();
    for (std::thread& worker : workers_) worker.join();
}

std::optional<TSendEnd> TSendRun::Take(size_t index, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!ended_.wait_for(guard, wait, [&] { return ends_[index].has_value(); })) {
        return std::nullopt;
    }
    // Moved out: an error text may be large, and each end is taken once.
    TSendEnd end = std::move(*ends_[index]);
    ends_[index].reset();
    return end;
}

void TSendRun::Stop() {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
}

std::optional<size_t> TSendRun::NextText() {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopped_ || next_ == texts_.size()) return std::nullopt;
    return next_++;
}

void TSendRun::Work(TSendControl& control) {
    TSender sender(address_, limits_, control);
    while (const std::optional<size_t> index = NextText()) {
        TSendEnd end = sender.Send(texts_[*index]);
        afterSend_(control, end);
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (end.Failure && stopAtFailure_) stopped_ = true;
            ends_[*index] = std::move(end);
        }
        ended_.notify_all();
    }
}
