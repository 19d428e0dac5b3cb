#include "transport/ResponseBudget.h"

#include <algorithm>
#include <utility>

namespace {

// Ends a wait and tells the waiting send; the waker is used once.
void WakeLocked(std::function<void()>& waker) {
    std::function<void()> wake = std::move(waker);
    waker = nullptr;
    if (wake) wake();
}

}  // namespace

std::size_t TResponseBudget::Held() const {
    std::lock_guard<std::mutex> guard(lock_);
    return held_;
}

std::size_t TResponseBudget::PeakHeld() const {
    std::lock_guard<std::mutex> guard(lock_);
    return peak_;
}

void TResponseBudget::Join(TResponseShare& share) {
    std::lock_guard<std::mutex> guard(lock_);
    shares_.push_back(&share);
}

void TResponseBudget::Leave(TResponseShare& share) {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase(shares_, &share);
}

bool TResponseBudget::FitsLocked(const TResponseShare& share, std::size_t total) const {
    const std::size_t more = total - share.held_;
    if (more > limit_ - held_) return false;
    return share.holds_ == TResponseShare::THolds::Answer || more <= limit_ / 2 - heldByResults_;
}

void TResponseBudget::GrantLocked(TResponseShare& share, std::size_t total) {
    held_ += total - share.held_;
    if (share.holds_ == TResponseShare::THolds::Result) heldByResults_ += total - share.held_;
    peak_ = std::max(peak_, held_);
    share.held_ = total;
}

// A share that holds bytes for an answer and is not waiting is receiving or reading its body: it
// gives them back in the end, and a waiter may count on that. A result gives them back only once
// the sends before it have ended, which may be waiting themselves.
bool TResponseBudget::AnyOtherActiveHolderLocked(const TResponseShare* except) const {
    return std::any_of(shares_.begin(), shares_.end(), [except](const TResponseShare* share) {
        return share != except && share->held_ > 0 && !share->waiting_ &&
               share->holds_ == TResponseShare::THolds::Answer;
    });
}

void TResponseBudget::Settle() {
    // First come, first served among the waiters, but one that does not fit yet does not hold
    // up a later one that does.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        TResponseShare& share = **it;
        if (!FitsLocked(share, share.wanted_)) {
            ++it;
            continue;
        }
        GrantLocked(share, share.wanted_);
        share.waiting_ = false;
        it = waiting_.erase(it);
        WakeLocked(share.waker_);
    }
    if (waiting_.empty() || AnyOtherActiveHolderLocked(nullptr)) return;
    RefuseStuckAnswersLocked();
}

void TResponseBudget::RefuseStuckAnswersLocked() {
    const auto refuse = [this](std::vector<TResponseShare*>::iterator at) {
        TResponseShare& share = **at;
        share.waiting_ = false;
        share.refused_ = true;
        WakeLocked(share.waker_);
        return waiting_.erase(at);
    };
    const auto isAnswer = [](const TResponseShare* share) {
        return share->holds_ == TResponseShare::THolds::Answer;
    };
    // Only waiters hold bytes for answers: none of them can go on. The one that began to wait
    // last gives way; its bytes come free when its send ends, and the others wait for that.
    const auto holder = std::find_if(
        waiting_.rbegin(), waiting_.rend(),
        [&](const TResponseShare* share) { return isAnswer(share) && share->held_ > 0; });
    if (holder != waiting_.rend()) {
        refuse(std::next(holder).base());
        return;
    }
    // Nothing but results holds bytes: the answers that wait would wait on sends that may be
    // their own.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        it = isAnswer(*it) ? refuse(it) : std::next(it);
    }
}

TResponseShare::TResponseShare(TResponseBudget& budget, THolds holds)
    : budget_(budget), holds_(holds) {
    budget_.Join(*this);
}

TResponseShare::~TResponseShare() {
    Release();
    budget_.Leave(*this);
}

TResponseShare::TVerdict TResponseShare::Ask(std::size_t total, std::function<void()> waker) {
    std::lock_guard<std::mutex> guard(budget_.lock_);
    if (refused_) return TVerdict::Refused;
    if (waiting_) return TVerdict::Wait;
    if (total <= held_) return TVerdict::Granted;
    const bool answer = holds_ == THolds::Answer;
    if (answer && total > budget_.limit_) {
        refused_ = true;
        return TVerdict::Refused;
    }
    if (budget_.FitsLocked(*this, total)) {
        budget_.GrantLocked(*this, total);
        return TVerdict::Granted;
    }
    if (answer && !budget_.AnyOtherActiveHolderLocked(this)) {
        refused_ = true;
        return TVerdict::Refused;
    }
    waiting_ = true;
    wanted_ = total;
    waker_ = std::move(waker);
    budget_.waiting_.push_back(this);
    return TVerdict::Wait;
}

TResponseShare::TVerdict TResponseShare::Verdict() const {
    std::lock_guard<std::mutex> guard(budget_.lock_);
    if (refused_) return TVerdict::Refused;
    return waiting_ ? TVerdict::Wait : TVerdict::Granted;
}

std::size_t TResponseShare::Held() const {
    std::lock_guard<std::mutex> guard(budget_.lock_);
    return held_;
}

void TResponseShare::Release() {
    std::lock_guard<std::mutex> guard(budget_.lock_);
    const bool changed = held_ > 0 || waiting_;
    budget_.held_ -= held_;
    if (holds_ == THolds::Result) budget_.heldByResults_ -= held_;
    held_ = 0;
    wanted_ = 0;
    refused_ = false;
    if (waiting_) {
        waiting_ = false;
        std::erase(budget_.waiting_, this);
    }
    waker_ = nullptr;
    if (changed) budget_.Settle();
}
