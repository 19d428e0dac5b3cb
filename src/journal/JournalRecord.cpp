#include "journal/JournalRecord.h"

#include <openssl/evp.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "common/SendDetails.h"
#include "journal/JsonLine.h"
#include "text/WideText.h"

namespace {

std::string Hex(const unsigned char* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0x0F];
    }
    return hex;
}

struct TDigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The SHA-256 of the UTF-8 of `text`, and its length, without holding the UTF-8 all at once: a
// text of a large file would otherwise be held twice more.
std::pair<uint64_t, std::string> Utf8SizeAndSha256(std::u16string_view text) {
    const std::unique_ptr<EVP_MD_CTX, TDigestFree> context(EVP_MD_CTX_new());
    uint64_t bytes = 0;
    // Looked up once: OpenSSL's lookup by name, made for every text, cost more than hashing it.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    bool ok = context && sha256 && EVP_DigestInit_ex(context.get(), sha256, nullptr) == 1;
    ConvertToUtf8(text, false, [&](std::string_view piece) {
        bytes += piece.size();
        ok = ok && EVP_DigestUpdate(context.get(), piece.data(), piece.size()) == 1;
    });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context.get(), digest, &length) == 1;
    // Only an allocation can fail here; the record then says the size alone.
    return {bytes, ok ? Hex(digest, length) : std::string()};
}

// Random bytes drawn from the kernel a block at a time: a system call for every id cost as much
// as the rest of a record (the batch rate with the journal in ./benchmark). A child made by fork
// starts on a block of its own, so that no two processes hand out the same bytes.
class TRandomPool {
  public:
    TRandomPool() {
        pthread_atfork([] { Instance().lock_.lock(); }, [] { Instance().lock_.unlock(); },
                       [] {
                           Instance().left_ = 0;
                           Instance().lock_.unlock();
                       });
    }

    static TRandomPool& Instance() {
        static TRandomPool pool;
        return pool;
    }

    bool Take(unsigned char* out, std::size_t count) {
        std::lock_guard<std::mutex> guard(lock_);
        if (left_ < count && !Refill()) return false;
        std::memcpy(out, block_ + sizeof block_ - left_, count);
        // Bytes handed out are not kept.
        std::memset(block_ + sizeof block_ - left_, 0, count);
        left_ -= count;
        return true;
    }

  private:
    bool Refill() {
        std::size_t got = 0;
        while (got < sizeof block_) {
            const ssize_t count = getrandom(block_ + got, sizeof block_ - got, 0);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return false;
            got += static_cast<std::size_t>(count);
        }
        left_ = sizeof block_;
        return true;
    }

    std::mutex lock_;
    unsigned char block_[4096] = {};
    std::size_t left_ = 0;
};

bool TakeRandomBytes(unsigned char* out, std::size_t count) {
    return TRandomPool::Instance().Take(out, count);
}

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::string LoginName() {
    const uid_t uid = geteuid();
    std::string buffer(16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    if (auto name = Variable("LOGNAME")) return *name;
    if (auto name = Variable("USER")) return *name;
    return std::to_string(uid);
}

// The fields both records carry, so that either one alone tells which send it was.
TJsonLine Common(const TJournalWriter& writer, const TJournalSend& send, const char* kind,
                 std::chrono::system_clock::time_point time) {
    TJsonLine line;
    line.Text("record", kind)
        .Text("id", send.Id)
        .Text("time", JournalTimeText(time))
        .Text("program", writer.Program)
        .Integer("pid", writer.Pid)
        .Text("user", writer.User)
        .Text("address", send.Address)
        .Text("name", send.Name)
        .UnsignedOrNull("bytes", send.Bytes)
        .TextOrNull("sha256", send.Sha256);
    return line;
}

}  // namespace

TJournalWriter CurrentJournalWriter(std::string program) {
    return {std::move(program), static_cast<long>(getpid()), LoginName()};
}

std::string NewJournalId() {
    unsigned char bytes[16];
    if (!TakeRandomBytes(bytes, sizeof bytes)) {
        // No kernel randomness (a seccomp filter, say): the process, the time and a count still
        // tell this send apart from every other one on the machine.
        static std::atomic<uint64_t> count{0};
        const uint64_t parts[2] = {
            static_cast<uint64_t>(getpid()) << 32 | (count++ & 0xFFFFFFFFu),
            static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())};
        static_assert(sizeof parts == sizeof bytes);
        std::memcpy(bytes, parts, sizeof bytes);
    }
    return Hex(bytes, sizeof bytes);
}

TJournalSend JournalSendOf(std::string_view address, std::string_view name,
                           std::optional<std::u16string_view> text) {
    TJournalSend send{NewJournalId(), AddressWithoutPassword(address), std::string(name), {}, {}};
    if (text) {
        auto [bytes, sha256] = Utf8SizeAndSha256(*text);
        send.Bytes = bytes;
        if (!sha256.empty()) send.Sha256 = std::move(sha256);
    }
    return send;
}

std::string JournalTimeText(std::chrono::system_clock::time_point time) {
    const auto milliseconds =
        std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
    const std::time_t seconds = static_cast<std::time_t>(
        milliseconds >= 0 ? milliseconds / 1000 : (milliseconds - 999) / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(milliseconds - static_cast<long long>(seconds) * 1000));
    return text;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    // Back over continuation bytes to the start of the character the cut falls in.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string JournalStartLine(const TJournalWriter& writer, const TJournalSend& send,
                             std::chrono::system_clock::time_point time,
                             std::optional<std::string_view> keptText) {
    TJsonLine line = Common(writer, send, "start", time);
    if (keptText) line.Text("text", *keptText);
    return std::move(line).Finish();
}

std::string JournalEndLine(const TJournalWriter& writer, const TJournalSend& send,
                           std::chrono::system_clock::time_point time, const TSendEnd& end) {
    TJsonLine line = Common(writer, send, "end", time);
    // A text that never came was never sent, whatever the end was told.
    const TDelivery delivery = send.Bytes ? end.Delivery : TDelivery::NotSent;
    line.Text("delivery", DeliveryName(delivery)).Bool("cancelled", end.Cancelled());
    if (end.Outcome) {
        // Of an error text of many megabytes only what the record keeps is converted: the
        // window writes this record on its own thread. A unit gives at least one byte, so the
        // first 4096 units give every byte kept; a pair they cut in two falls past the cut.
        const std::u16string_view errorText = end.Outcome->ErrorText;
        const std::string kept = WideToNarrow(errorText.substr(0, kJournalErrorTextBytes));
        line.Integer("result", end.Outcome->Result)
            .Text("errorText", Utf8Prefix(kept, kJournalErrorTextBytes))
            .Unsigned("errorTextLength", Utf8Length(errorText));
    } else {
        line.Null("result").Null("errorText").Null("errorTextLength");
    }
    // A failure's message carries what the service said (a fault's text, a body's excerpt), which
    // may run to megabytes: cut like the error text, so that no answer can fill the journal and
    // rotate away the records of other sends.
    if (end.Failure) {
        line.Text("error", Utf8Prefix(*end.Failure, kJournalErrorTextBytes))
            .Unsigned("errorLength", end.Failure->size());
    } else {
        line.Null("error").Null("errorLength");
    }
    if (end.Details.Failure) {
        line.Text("phase", PhaseName(end.Details.Failure->Phase));
    } else if (!send.Bytes && end.Failure) {
        line.Text("phase", PhaseName(TSendPhase::ReadingFile));
    } else {
        line.Null("phase");
    }
    std::optional<int64_t> httpStatus;
    if (end.HttpStatus) httpStatus = *end.HttpStatus;
    line.IntegerOrNull("httpStatus", httpStatus)
        .Number("seconds", std::chrono::duration<double>(end.Took).count())
        .Integer("attempts", end.Attempts);
    return std::move(line).Finish();
}
