// One memory budget for the response bodies that several sends hold at once. quorvane-send
// --parallel runs up to 64 sends side by side, each allowed a body of 256 MiB; without a common
// limit their answers together could take many gigabytes. Each send takes a share of the budget
// for the body it holds and gives it back once the body is dropped.
//
// A share that finds no room waits for others to give theirs back, but only while some other
// share that is not itself waiting holds bytes: that one is still receiving or reading its
// answer and will give them back. A share that would wait on waiters alone is refused instead,
// so that two sends never wait on each other for ever.
//
// The results that wait for their turn to be printed (quorvane-send prints them in input order)
// hold shares too, of half the budget at most, so that answers always find the other half. A
// result waits for its turn after the sends before it, which may be waiting for room
// themselves: so an answer never waits on results alone, and a result is never refused but
// waits until there is room or its holder gives up the wait.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

class TResponseShare;

class TResponseBudget {
  public:
    explicit TResponseBudget(std::size_t limit) : limit_(limit) {}
    // Every share of the budget must be gone by then.
    ~TResponseBudget() = default;
    TResponseBudget(const TResponseBudget&) = delete;
    TResponseBudget& operator=(const TResponseBudget&) = delete;

    std::size_t Limit() const { return limit_; }
    // The bytes the shares hold now, and the most they held at once.
    std::size_t Held() const;
    std::size_t PeakHeld() const;

  private:
    friend class TResponseShare;

    void Join(TResponseShare& share);
    void Leave(TResponseShare& share);
    // Called under the lock whenever bytes came free or a wait ended: grants what now fits and
    // refuses a waiter when no share is left that would make room.
    void Settle();
    bool FitsLocked(const TResponseShare& share, std::size_t total) const;
    void GrantLocked(TResponseShare& share, std::size_t total);
    bool AnyOtherActiveHolderLocked(const TResponseShare* except) const;
    // Refuses the waiting answers that cannot count on anyone making room; called when no answer
    // is being received or read.
    void RefuseStuckAnswersLocked();

    const std::size_t limit_;
    mutable std::mutex lock_;
    std::size_t held_ = 0;
    std::size_t heldByResults_ = 0;  // of held_
    std::size_t peak_ = 0;
    std::vector<TResponseShare*> shares_;
    std::vector<TResponseShare*> waiting_;  // in the order they began to wait
};

// One send's part of a budget. Only the send's own thread calls it; the budget may wake it from
// another thread.
class TResponseShare {
  public:
    enum class TVerdict {
        Granted,  // the share holds what was asked
        Wait,     // not yet: the waker is called once the verdict changes
        Refused,  // not for this body; Release before the next one
    };

    enum class THolds {
        Answer,  // an answer being received or read
        Result,  // a send's result, waiting for its turn to be printed
    };

    explicit TResponseShare(TResponseBudget& budget, THolds holds = THolds::Answer);
    ~TResponseShare();
    TResponseShare(const TResponseShare&) = delete;
    TResponseShare& operator=(const TResponseShare&) = delete;

    // Asks that the share hold `total` bytes in all. On Wait, `waker` is called once, from
    // whichever thread changes the verdict, with the budget's lock held: it must only wake (a
    // lock it takes must never be held by anyone who calls into the budget). A result's share is
    // never refused.
    TVerdict Ask(std::size_t total, std::function<void()> waker);
    // The verdict on the last Ask as it stands now.
    TVerdict Verdict() const;
    std::size_t Held() const;
    // Gives back what the share holds and gives up a wait; the share may ask again afterwards.
    void Release();

    const TResponseBudget& Budget() const { return budget_; }

  private:
    friend class TResponseBudget;

    TResponseBudget& budget_;
    const THolds holds_;
    // Under the budget's lock.
    std::size_t held_ = 0;
    std::size_t wanted_ = 0;
    bool waiting_ = false;
    bool refused_ = false;
    std::function<void()> waker_;
};
