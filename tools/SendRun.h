// The sends of one quorvane-send run: its texts taken in order by one worker per connection, each
// worker keeping its connection between its sends, and their ends handed back in input order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SendInputs.h"
#include "SendReport.h"
#include "SendRetry.h"
#include "common/SendControl.h"
#include "journal/SendJournal.h"
#include "service/TriggerCall.h"
#include "transport/ResponseBudget.h"

class TSendRun {
  public:
    // Runs on the worker's thread after each send, with that worker's control.
    using TAfterSend = std::function<void(TSendControl& control, const TSendEnd& end)>;

    // What is kept of a text once it has been sent: its content is gone.
    struct TTextEnd {
        std::string Name;
        TSendEnd End;
    };

    // Starts one worker for each control (not owned; each control serves its worker alone). A
    // worker that needs a text reads the next input when the one read last is used up: one
    // worker reads at a time, so that the texts keep the order of the inputs, and a worker that
    // finds no text opens no connection. With `stopAtFailure` a failed send stops the run at
    // once: no text is sent after it, and the sends that other workers have under way are
    // cancelled (each still ends: with its outcome if that came first).
    // `credentials` (not owned; none: a demand fails the send) answers every worker's demands.
    // A send is tried again as `retry` allows before its end counts. `journal` (not owned; none:
    // no journal) records each send, its start before the request.
    TSendRun(TRunTexts texts, const std::string& address, const TSendLimits& limits,
             ICredentialsProvider* credentials, const std::vector<TSendControl*>& controls,
             bool stopAtFailure, TRetryPolicy retry, TAfterSend afterSend,
             TSendJournal* journal = nullptr);
    // Stops and waits for the workers.
    ~TSendRun();
    TSendRun(const TSendRun&) = delete;
    TSendRun& operator=(const TSendRun&) = delete;

    // Waits up to `wait` for the end of the next text, in input order; none when it has not
    // come by then, or when no text is left (see Over).
    std::optional<TTextEnd> Take(std::chrono::milliseconds wait);
    // No text is left to take, nor will be.
    bool Over();
    // How many texts the run has in all, once that is known.
    std::optional<size_t> TextCount();
    // How far the send of the next text to take has got.
    TSendProgress Progress();
    // No further text is sent, and the reading of standard input is given up; sends under way
    // go on to their end.
    void Stop();
    // A failed send stopped the run.
    bool StoppedAtFailure();
    // The names of the texts and inputs never sent, in input order, once the run is over.
    std::vector<std::string> Unsent();

  private:
    struct TTaken {
        size_t Index;
        TRunText Text;
    };
    // A text handed to a worker and not taken back yet.
    struct TUnderWay {
        std::string Name;
        TSendControl* Control;
        std::optional<TSendEnd> End = {};
        // The end's part of the run's memory budget while it waits to be taken; none when it
        // was next in turn, or the run stopped, when its end came.
        std::unique_ptr<TResponseShare> Held = {};
    };

    void Work(TSendControl& control);
    // Waits until the end of the index-th text has room in the budget, or no longer needs it;
    // returns its share of the budget (none: needs none).
    std::unique_ptr<TResponseShare> RoomForEnd(size_t index, const TSendEnd& end);
    std::optional<TTaken> NextText(TSendControl& control);
    bool OverLocked() const;
    void StopLocked();

    const std::string address_;
    const TSendLimits limits_;
    const TRetryPolicy retry_;
    ICredentialsProvider* const credentials_;
    const bool stopAtFailure_;
    const TAfterSend afterSend_;
    TSendJournal* const journal_;
    std::mutex readLock_;  // held by the one worker that reads
    TRunTexts texts_;      // under readLock_
    std::mutex lock_;      // the rest
    std::condition_variable ended_;
    std::deque<TUnderWay> underWay_;  // in input order, from the next one to take
    size_t taken_ = 0;                // texts taken back
    std::optional<size_t> count_;
    TSendControl* reading_ = nullptr;  // the control of the worker that reads
    bool stopped_ = false;
    bool stoppedAtFailure_ = false;
    std::vector<std::string> dropped_;  // texts read while the run stopped, never sent
    std::vector<std::thread> workers_;
};
