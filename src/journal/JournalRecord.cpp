#include "journal/JournalRecord.h"

#include <openssl/evp.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/SendDetails.h"
#include "text/WideText.h"

namespace {

using TJson = nlohmann::ordered_json;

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
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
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

// One JSON line. A file name need not be UTF-8 and JSON text must be: bytes that are not become
// U+FFFD. nlohmann escapes every control character, so that the line holds no line break.
std::string Line(const TJson& record) {
    std::string line = record.dump(-1, ' ', false, TJson::error_handler_t::replace);
    line += '\n';
    return line;
}

TJson Common(const TJournalWriter& writer, const TJournalSend& send, const char* kind,
             std::chrono::system_clock::time_point time) {
    return {
        {"record", kind},
        {"id", send.Id},
        {"time", JournalTimeText(time)},
        {"program", writer.Program},
        {"pid", writer.Pid},
        {"user", writer.User},
        {"address", send.Address},
        {"name", send.Name},
        {"bytes", send.Bytes ? TJson(*send.Bytes) : TJson(nullptr)},
        {"sha256", send.Sha256 ? TJson(*send.Sha256) : TJson(nullptr)},
    };
}

}  // namespace

TJournalWriter CurrentJournalWriter(std::string program) {
    return {std::move(program), static_cast<long>(getpid()), LoginName()};
}

std::string NewJournalId() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t count = getrandom(bytes + got, sizeof bytes - got, 0);
        if (count <= 0) break;
        got += static_cast<std::size_t>(count);
    }
    if (got < sizeof bytes) {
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
    TJson record = Common(writer, send, "start", time);
    if (keptText) record["text"] = std::string(*keptText);
    return Line(record);
}

std::string JournalEndLine(const TJournalWriter& writer, const TJournalSend& send,
                           std::chrono::system_clock::time_point time, const TSendEnd& end) {
    TJson record = Common(writer, send, "end", time);
    // A text that never came was never sent, whatever the end was told.
    const TDelivery delivery = send.Bytes ? end.Delivery : TDelivery::NotSent;
    record["delivery"] = std::string(DeliveryName(delivery));
    record["cancelled"] = end.Cancelled();
    record["result"] = nullptr;
    record["errorText"] = nullptr;
    record["errorTextLength"] = nullptr;
    if (end.Outcome) {
        const std::string errorText = WideToNarrow(end.Outcome->ErrorText);
        record["result"] = end.Outcome->Result;
        record["errorText"] = std::string(Utf8Prefix(errorText, kJournalErrorTextBytes));
        record["errorTextLength"] = errorText.size();
    }
    record["error"] = end.Failure ? TJson(*end.Failure) : TJson(nullptr);
    record["phase"] = nullptr;
    if (end.Details.Failure) {
        record["phase"] = std::string(PhaseName(end.Details.Failure->Phase));
    } else if (!send.Bytes && end.Failure) {
        record["phase"] = std::string(PhaseName(TSendPhase::ReadingFile));
    }
    record["httpStatus"] = end.HttpStatus ? TJson(*end.HttpStatus) : TJson(nullptr);
    record["seconds"] = std::chrono::duration<double>(end.Took).count();
    record["attempts"] = end.Attempts;
    return Line(record);
}
