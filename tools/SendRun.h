// The sends of one quorvane-send run: its texts taken in order by one worker per connection, each
// worker keeping its connection between its sends, and their ends handed back in input order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SendInputs.h"
#include "SendReport.h"
#include "common/SendControl.h"
#include "service/TriggerCall.h"

class TSendRun {
  public:
    // Runs on the worker's thread after each send, with that worker's control.
    using TAfterSend = std::function<void(TSendControl& control, const TSendEnd& end)>;

    // Starts one worker for each control (not owned; each control serves its worker alone).
    // With `stopAtFailure` a failed send stops the run: no text after it is sent, but those that
    // other workers have started.
    TSendRun(const std::vector<TRunText>& texts, const std::string& address,
             const TSendLimits& limits, const std::vector<TSendControl*>& controls,
             bool stopAtFailure, TAfterSend afterSend);
    // Stops and waits for the workers.
    ~TSendRun();
    TSendRun(const TSendRun&) = delete;
    TSendRun& operator=(const TSendRun&) = delete;

    // Waits up to `wait` for the end of the index-th text; none when it has not come by then.
    std::optional<TSendEnd> Take(size_t index, std::chrono::milliseconds wait);
    // No further text is sent; sends under way go on to their end.
    void Stop();

  private:
    void Work(TSendControl& control);
    std::optional<size_t> NextText();

    const std::vector<TRunText>& texts_;
    const std::string address_;
    const TSendLimits limits_;
    const bool stopAtFailure_;
    const TAfterSend afterSend_;
    std::mutex lock_;
    std::condition_variable ended_;
    std::vector<std::optional<TSendEnd>> ends_;
    size_t next_ = 0;
    bool stopped_ = false;
    std::vector<std::thread> workers_;
};
