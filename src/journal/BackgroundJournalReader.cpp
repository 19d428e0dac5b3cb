#include "journal/BackgroundJournalReader.h"

#include <chrono>

#include "common/Exceptions.h"

namespace {

// Sends found are shown at least this often while a reading goes on, however few they are.
constexpr std::chrono::milliseconds kHandOverEvery{100};

}  // namespace

TBackgroundJournalReader::TBackgroundJournalReader(TDeliver deliver, size_t maxLineBytes)
    : deliver_(std::move(deliver)), maxLineBytes_(maxLineBytes), thread_([this] { Run(); }) {}

TBackgroundJournalReader::~TBackgroundJournalReader() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        stopped_ = true;
    }
    wanted_.notify_all();
    thread_.join();
}

uint64_t TBackgroundJournalReader::Read(std::string file, std::string filter, size_t count) {
    uint64_t reading = 0;
    {
        // Under the lock that a hand-over holds: once this returns, no batch of an earlier
        // reading is handed over any more.
        std::lock_guard<std::mutex> guard(lock_);
        reading = ++latest_;
        request_ = TRequest{reading, true, std::move(file), std::move(filter), count};
    }
    wanted_.notify_all();
    return reading;
}

void TBackgroundJournalReader::More(size_t count) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (request_) {
            request_->Count += count;
        } else {
            request_ = TRequest{latest_, false, {}, {}, count};
        }
    }
    wanted_.notify_all();
}

void TBackgroundJournalReader::Stop() {
    std::lock_guard<std::mutex> guard(lock_);
    ++latest_;
    request_.reset();
}

bool TBackgroundJournalReader::Replaced(uint64_t reading) const {
    return stopped_ || latest_ != reading;
}

void TBackgroundJournalReader::Run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wanted_.wait(guard, [this] { return stopping_ || request_.has_value(); });
        if (stopping_) return;
        const TRequest request = std::move(*request_);
        request_.reset();
        guard.unlock();
        Serve(request);
        guard.lock();
    }
}

bool TBackgroundJournalReader::Deliver(TJournalBatch& batch) {
    std::lock_guard<std::mutex> guard(lock_);
    if (Replaced(batch.Reading)) return false;
    deliver_(std::move(batch));
    return true;
}

void TBackgroundJournalReader::Serve(const TRequest& request) {
    if (Replaced(request.Reading)) return;
    TJournalBatch batch;
    batch.Reading = request.Reading;
    if (request.Afresh) {
        // The files of the reading before are closed first.
        reader_.reset();
        readerOf_ = request.Reading;
        try {
            reader_ = std::make_unique<TJournalReader>(request.File, TJournalFilter(request.Filter),
                                                       maxLineBytes_);
        } catch (const Exception& e) {
            batch.AtStart = batch.Done = true;
            batch.Error = e.Message();
            Deliver(batch);
            return;
        }
    }
    if (!reader_ || readerOf_ != request.Reading) {
        // Nothing is left of this reading (it failed): the request is answered all the same.
        batch.AtStart = batch.Done = true;
        Deliver(batch);
        return;
    }

    const auto replaced = [this, &request] { return Replaced(request.Reading); };
    auto handedOver = std::chrono::steady_clock::now();
    size_t left = request.Count;
    try {
        while (left > 0 && !reader_->AtStart() && !replaced()) {
            // One send at a time, so that a send found shows soon even while a filter passes
            // over many that it does not let through.
            std::vector<TJournalEntry> found = reader_->ReadOlder(1, replaced);
            if (found.empty()) continue;
            --left;
            batch.Entries.push_back(std::move(found.front()));
            const auto now = std::chrono::steady_clock::now();
            if (batch.Entries.size() >= kBatchEntries || now - handedOver >= kHandOverEvery) {
                batch.SkippedLines = reader_->SkippedLines();
                if (!Deliver(batch)) return;
                batch = TJournalBatch{};
                batch.Reading = request.Reading;
                handedOver = now;
            }
        }
    } catch (const Exception& e) {
        // What was found stays; the rest of the journal cannot be reached.
        batch.Error = e.Message();
        batch.AtStart = true;
        batch.SkippedLines = reader_->SkippedLines();
        batch.Done = true;
        reader_.reset();
        Deliver(batch);
        return;
    }
    batch.SkippedLines = reader_->SkippedLines();
    batch.AtStart = reader_->AtStart();
    batch.Done = true;
    Deliver(batch);
}
