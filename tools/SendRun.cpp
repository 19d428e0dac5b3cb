#include "SendRun.h"

#include <chrono>

#include "SendRetry.h"
#include "common/Exceptions.h"

namespace {

// Sends texts one after the other through one proxy, whose transport keeps the connection
// between them. A proxy that could not be made (an invalid address) fails the text it was made
// for, and is tried again for the next.
class TSender {
  public:
    TSender(const std::string& address, const TSendLimits& limits,
            ICredentialsProvider* credentials, TSendControl& control, const TRetryPolicy& retry,
            TSendJournal* journal)
        : address_(address),
          limits_(limits),
          credentials_(credentials),
          control_(control),
          retry_(retry),
          journal_(journal) {}

    TSendEnd Send(const TRunText& text) {
        if (!journal_) return SendUnjournaled(text);
        // The start is in the journal before the request can leave, so that a process killed in
        // the middle of the send leaves it there, without an end.
        const TJournalSend journaled = journal_->Start(
            address_, text.Name,
            text.Failure ? std::nullopt : std::optional<std::u16string_view>(text.Text));
        TSendEnd end = SendUnjournaled(text);
        // Written with the next text's start: a run of texts one after the other pays one
        // write a text for its journal, not two (the batch rate with the journal in
        // ./benchmark).
        journal_->EndSoon(journaled, end);
        return end;
    }

  private:
    TSendEnd SendUnjournaled(const TRunText& text) {
        return SendWithRetries(control_, retry_, [this, &text](TSendControl& control) {
            // An input that could not be read ends as that failure; nothing is sent for it.
            if (text.Failure) throw Exception(*text.Failure);
            control.ThrowIfCancelled();
            if (!session_) session_.emplace(address_, credentials_, &control, limits_);
            return session_->Call(text.Text);
        });
    }

    const std::string& address_;
    const TSendLimits& limits_;
    ICredentialsProvider* credentials_;
    TSendControl& control_;
    const TRetryPolicy& retry_;
    TSendJournal* journal_;
    std::optional<TTriggerSession> session_;
};

// The bytes an end holds for as long as it waits to be printed: its texts, an error text from the
// service above all. The rest is small and the same for every end.
std::size_t EndBytes(const TSendEnd& end) {
    std::size_t bytes = end.Failure ? end.Failure->size() : 0;
    if (end.Outcome) bytes += end.Outcome->ErrorText.size() * sizeof(char16_t);
    const TSendDetails& details = end.Details;
    bytes += details.StatusLine.size() + details.BodyStart.size();
    for (const std::string& header : details.ResponseHeaders) bytes += header.size();
    if (details.Fault) {
        bytes += details.Fault->FaultCode.size() + details.Fault->FaultActor.size() +
                 details.Fault->Detail.size();
    }
    if (details.Failure) bytes += details.Failure->CurlText.size();
    return bytes;
}

}  // namespace

TSendRun::TSendRun(TRunTexts texts, const std::string& address, const TSendLimits& limits,
                   ICredentialsProvider* credentials, const std::vector<TSendControl*>& controls,
                   bool stopAtFailure, TRetryPolicy retry, TAfterSend afterSend,
                   TSendJournal* journal)
    : address_(address),
      limits_(limits),
      retry_(retry),
      credentials_(credentials),
      stopAtFailure_(stopAtFailure),
      afterSend_(std::move(afterSend)),
      journal_(journal),
      texts_(std::move(texts)),
      count_(texts_.Count()) {
    for (TSendControl* control : controls) {
        workers_.emplace_back([this, control] { Work(*control); });
    }
}

TSendRun::~TSendRun() {
    Stop();
    for (std::thread& worker : workers_) worker.join();
}

std::optional<TSendRun::TTextEnd> TSendRun::Take(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(lock_);
    const auto ready = [this] {
        return (!underWay_.empty() && underWay_.front().End) || OverLocked();
    };
    if (!ended_.wait_for(guard, wait, ready) || underWay_.empty()) return std::nullopt;
    // Moved out: an error text may be large, and each end is taken once.
    TTextEnd end{std::move(underWay_.front().Name), std::move(*underWay_.front().End)};
    std::unique_ptr<TResponseShare> held = std::move(underWay_.front().Held);
    underWay_.pop_front();
    ++taken_;
    // The end next in turn now may be one that waits for room, which it no longer needs.
    ended_.notify_all();
    guard.unlock();
    // Given back outside the lock: the budget wakes other ends' workers, which take it.
    held.reset();
    return end;
}

bool TSendRun::Over() {
    std::lock_guard<std::mutex> guard(lock_);
    return OverLocked();
}

bool TSendRun::OverLocked() const {
    return underWay_.empty() && (stopped_ || count_ == taken_);
}

std::optional<size_t> TSendRun::TextCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

TSendProgress TSendRun::Progress() {
    std::lock_guard<std::mutex> guard(lock_);
    return underWay_.empty() ? TSendProgress() : underWay_.front().Control->Progress();
}

void TSendRun::Stop() {
    std::lock_guard<std::mutex> guard(lock_);
    StopLocked();
}

void TSendRun::StopLocked() {
    stopped_ = true;
    // Standard input may never end; the worker that waits for it is not sending.
    if (reading_) reading_->Cancel();
    ended_.notify_all();
}

bool TSendRun::StoppedAtFailure() {
    std::lock_guard<std::mutex> guard(lock_);
    return stoppedAtFailure_;
}

std::vector<std::string> TSendRun::Unsent() {
    // Held so that a worker still reading finishes first, its text then counted as dropped.
    const std::lock_guard<std::mutex> reading(readLock_);
    std::vector<std::string> names = texts_.NotHandedOutNames();
    std::lock_guard<std::mutex> guard(lock_);
    names.insert(names.begin(), dropped_.begin(), dropped_.end());
    return names;
}

std::optional<TSendRun::TTaken> TSendRun::NextText(TSendControl& control) {
    const std::lock_guard<std::mutex> reading(readLock_);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopped_) return std::nullopt;
        reading_ = &control;
    }
    std::optional<TRunText> text;
    bool cancelled = false;
    try {
        text = texts_.Next(control);
    } catch (const EAbort&) {
        cancelled = true;
    }
    std::lock_guard<std::mutex> guard(lock_);
    reading_ = nullptr;
    count_ = texts_.Count();
    if (cancelled) stopped_ = true;
    // Whatever came to an end here (the inputs, the run), the taker may be waiting to see it.
    ended_.notify_all();
    // A text read while the run stopped is not sent.
    if (text && stopped_) dropped_.push_back(std::move(text->Name));
    if (!text || stopped_) return std::nullopt;
    underWay_.push_back({text->Name, &control});
    return TTaken{taken_ + underWay_.size() - 1, std::move(*text)};
}

void TSendRun::Work(TSendControl& control) {
    TSender sender(address_, limits_, credentials_, control, retry_, journal_);
    // Each text goes at the end of its turn, once sent: a worker holds one at a time.
    while (std::optional<TTaken> taken = NextText(control)) {
        TSendEnd end = sender.Send(taken->Text);
        afterSend_(control, end);
        // An end waits for room before this worker takes another text: ends that wait to be
        // printed behind a slow one do not pile up without limit.
        std::unique_ptr<TResponseShare> held = RoomForEnd(taken->Index, end);
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (end.Failure && stopAtFailure_ && !stopped_) {
                stoppedAtFailure_ = true;
                StopLocked();
                // Those that have not ended yet end now, rather than when their answers come,
                // which may take up to the time limit; an outcome that came is still printed.
                for (const TUnderWay& other : underWay_) {
                    if (!other.End && other.Control != &control) other.Control->Cancel();
                }
            }
            TUnderWay& underWay = underWay_[taken->Index - taken_];
            underWay.End = std::move(end);
            underWay.Held = std::move(held);
        }
        ended_.notify_all();
    }
}

std::unique_ptr<TResponseShare> TSendRun::RoomForEnd(size_t index, const TSendEnd& end) {
    const std::size_t bytes = EndBytes(end);
    if (limits_.Responses == nullptr || bytes == 0) return nullptr;
    auto held =
        std::make_unique<TResponseShare>(*limits_.Responses, TResponseShare::THolds::Result);
    bool granted = false;  // under lock_
    // Called by whoever gives back room, holding the budget's lock; none of this run's threads
    // calls into the budget while it holds lock_.
    const auto wake = [this, &granted] {
        const std::lock_guard<std::mutex> guard(lock_);
        granted = true;
        ended_.notify_all();
    };
    const bool grantedAtOnce = held->Ask(bytes, wake) == TResponseShare::TVerdict::Granted;
    std::unique_lock<std::mutex> guard(lock_);
    // An end next in turn is taken at once, and the ends behind it may wait for it; once the run
    // stopped, no text is sent after this one anyway.
    const auto needsNone = [&] { return index == taken_ || stopped_; };
    ended_.wait(guard, [&] { return grantedAtOnce || granted || needsNone(); });
    if (grantedAtOnce || granted) return held;
    guard.unlock();
    held.reset();  // gives up the wait, outside the lock
    return nullptr;
}
