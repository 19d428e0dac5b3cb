// The journal read on a thread of its own: the sends handed over in batches as they are found,
// newest first, further pages on demand, a reading replaced by the next one at once, and a
// journal that cannot be read told as the reading's end.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "journal/BackgroundJournalReader.h"

namespace {

// A journal of `sends` answered sends, named by their number, the oldest first.
std::string Sends(int sends) {
    std::string lines;
    for (int i = 0; i < sends; ++i) {
        const std::string id = std::to_string(i);
        lines += R"({"record":"start","id":")" + id +
                 R"(","time":"2026-12-18T02:00:00.123Z",)"
                 R"("address":"http://h/","name":"send-)" +
                 id + "\"}\n";
        lines += R"({"record":"end","id":")" + id + R"(","result":0,"error":null})" + "\n";
    }
    return lines;
}

// The batches handed over, as the reading thread hands them.
class TBatches {
  public:
    TBackgroundJournalReader::TDeliver Hear() {
        return [this](TJournalBatch batch) {
            std::lock_guard<std::mutex> guard(lock_);
            batches_.push_back(std::move(batch));
            changed_.notify_all();
        };
    }
    // Waits until the next request of `reading` is answered; its batches, in the order handed
    // over.
    std::vector<TJournalBatch> UntilDone(uint64_t reading) {
        std::unique_lock<std::mutex> guard(lock_);
        size_t done = 0;
        const bool answered = changed_.wait_for(guard, std::chrono::seconds(30), [&] {
            for (done = taken_; done < batches_.size(); ++done) {
                if (batches_[done].Reading == reading && batches_[done].Done) return true;
            }
            return false;
        });
        EXPECT_TRUE(answered) << "the reading never ended";
        std::vector<TJournalBatch> of;
        for (; answered && taken_ <= done; ++taken_) {
            if (batches_[taken_].Reading == reading) of.push_back(batches_[taken_]);
        }
        return of;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return batches_.size();
    }
    std::vector<TJournalBatch> All() {
        std::lock_guard<std::mutex> guard(lock_);
        return batches_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<TJournalBatch> batches_;
    size_t taken_ = 0;  // batches that UntilDone returned or passed over
};

std::vector<std::string> NamesOf(const std::vector<TJournalBatch>& batches) {
    std::vector<std::string> names;
    for (const TJournalBatch& batch : batches) {
        for (const TJournalEntry& entry : batch.Entries) names.push_back(entry.Name);
    }
    return names;
}

std::vector<std::string> Named(int from, int downTo) {
    std::vector<std::string> names;
    for (int i = from; i >= downTo; --i) names.push_back("send-" + std::to_string(i));
    return names;
}

TEST(BackgroundJournalReader, HandsTheSendsOverInBatchesAndReadsOnWhenAsked) {
    TTempFolder folder;
    const std::string file = folder.Write("journal.jsonl", Sends(130));
    TBatches batches;
    TBackgroundJournalReader reader(batches.Hear());

    const uint64_t reading = reader.Read(file, "", 120);
    std::vector<TJournalBatch> first = batches.UntilDone(reading);
    EXPECT_EQ(NamesOf(first), Named(129, 10));
    EXPECT_GE(first.size(), 120 / TBackgroundJournalReader::kBatchEntries);
    EXPECT_FALSE(first.back().AtStart);

    reader.More(100);
    std::vector<TJournalBatch> rest = batches.UntilDone(reading);
    EXPECT_EQ(NamesOf(rest), Named(9, 0));
    EXPECT_TRUE(rest.back().AtStart);
    EXPECT_TRUE(rest.back().Error.empty());
}

// A filter that lets nothing through would read the whole journal; the next reading must not
// wait for it, and once Read returned nothing of the one before comes any more.
TEST(BackgroundJournalReader, ANewReadingReplacesTheOneBeforeAtOnce) {
    TTempFolder folder;
    const std::string file = folder.Write("journal.jsonl", Sends(3000));
    TBatches batches;
    TBackgroundJournalReader reader(batches.Hear());
    const uint64_t unmatched = reader.Read(file, "no such send", 10);
    const uint64_t matched = reader.Read(file, "send-2999", 10);
    const size_t before = batches.Count();
    const std::vector<TJournalBatch> found = batches.UntilDone(matched);
    EXPECT_EQ(NamesOf(found), std::vector<std::string>{"send-2999"});
    const std::vector<TJournalBatch> all = batches.All();
    for (size_t i = before; i < all.size(); ++i) {
        EXPECT_NE(all[i].Reading, unmatched) << "handed over after it was replaced";
    }
}

TEST(BackgroundJournalReader, AJournalThatCannotBeReadEndsTheReadingWithWhy) {
    TTempFolder folder;
    const std::string file = folder.File("journal.jsonl");
    std::filesystem::create_directory(file);
    TBatches batches;
    TBackgroundJournalReader reader(batches.Hear());
    const std::vector<TJournalBatch> found = batches.UntilDone(reader.Read(file, "", 10));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].Error.find(file), std::string::npos) << found[0].Error;
    EXPECT_TRUE(found[0].AtStart);
}

}  // namespace
