#include "journal/JournalReader.h"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/Exceptions.h"
#include "journal/BackwardLines.h"
#include "text/WideText.h"

namespace {

using nlohmann::json;

// The record of `line`, or a discarded value when the line is no JSON object holding a record
// kind and an id: a line torn by a crash or a full disk is skipped, never fatal.
json ParseRecord(const std::string& line) {
    json record = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!record.is_object()) return json(json::value_t::discarded);
    const auto kind = record.find("record");
    const auto id = record.find("id");
    if (kind == record.end() || !kind->is_string() || id == record.end() || !id->is_string()) {
        return json(json::value_t::discarded);
    }
    return record;
}

// A field of the type it should have; a field missing, null or of another type reads as absent,
// so that a record from a later version or a damaged one still shows what it can.
std::optional<std::string> TextField(const json& record, const char* name) {
    const auto field = record.find(name);
    if (field == record.end() || !field->is_string()) return std::nullopt;
    return field->get<std::string>();
}

std::optional<int64_t> IntegerField(const json& record, const char* name) {
    const auto field = record.find(name);
    if (field == record.end() || !field->is_number_integer()) return std::nullopt;
    return field->get<int64_t>();
}

std::optional<uint64_t> CountField(const json& record, const char* name) {
    const auto field = record.find(name);
    if (field == record.end() || !field->is_number_unsigned()) return std::nullopt;
    return field->get<uint64_t>();
}

std::optional<double> NumberField(const json& record, const char* name) {
    const auto field = record.find(name);
    if (field == record.end() || !field->is_number()) return std::nullopt;
    return field->get<double>();
}

bool TrueField(const json& record, const char* name) {
    const auto field = record.find(name);
    return field != record.end() && field->is_boolean() && field->get<bool>();
}

std::string OutcomeOf(const json& end) {
    // An answer that came counts, even when a cancel came too late to stop it.
    if (const std::optional<int64_t> result = IntegerField(end, "result")) {
        return *result == 0 ? "OK" : "Error: " + std::to_string(*result);
    }
    const bool mayHaveArrived = TextField(end, "delivery") == "unknown";
    if (TrueField(end, "cancelled")) {
        return mayHaveArrived ? "Cancelled, outcome unknown" : "Cancelled";
    }
    const std::string error = TextField(end, "error").value_or("");
    return (mayHaveArrived ? "Outcome unknown: " : "Failed: ") + error;
}

// What both records carry, taken from `record`.
void TakeSendFields(const json& record, TJournalEntry& entry) {
    entry.Time = TextField(record, "time").value_or("");
    entry.Program = TextField(record, "program").value_or("");
    entry.Address = TextField(record, "address").value_or("");
    entry.Name = TextField(record, "name").value_or("");
    entry.Bytes = CountField(record, "bytes");
}

// The send of the start record `startRecord` (parsed: `start`) and the end record `endRecord`;
// either record may be missing (empty).
TJournalEntry EntryOf(std::string id, std::string startRecord, const json& start,
                      std::string endRecord) {
    TJournalEntry entry;
    entry.Id = std::move(id);
    if (!startRecord.empty()) {
        TakeSendFields(start, entry);
        entry.Text = TextField(start, "text");
    }
    if (endRecord.empty()) {
        entry.Outcome = JournalOutcome(nullptr);
    } else {
        const json end = json::parse(endRecord, nullptr, false);
        if (startRecord.empty()) TakeSendFields(end, entry);
        entry.Outcome = OutcomeOf(end);
        entry.Seconds = NumberField(end, "seconds");
    }
    entry.StartRecord = std::move(startRecord);
    entry.EndRecord = std::move(endRecord);
    return entry;
}

char ToLowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The kind and id of a record whose line starts with them as the writer writes them, with an id
// that holds no escape; false for a line of another shape.
bool LeadingKindAndId(const std::string& line, std::string_view& kind, std::string& id) {
    static constexpr std::string_view kStart = R"({"record":"start","id":")";
    static constexpr std::string_view kEnd = R"({"record":"end","id":")";
    std::string_view rest(line);
    if (rest.starts_with(kStart)) {
        kind = "start";
        rest.remove_prefix(kStart.size());
    } else if (rest.starts_with(kEnd)) {
        kind = "end";
        rest.remove_prefix(kEnd.size());
    } else {
        return false;
    }
    const size_t close = rest.find_first_of("\"\\");
    if (close == std::string_view::npos || rest[close] != '"') return false;
    id = rest.substr(0, close);
    return true;
}

std::u16string FoldedCase(std::string_view utf8) {
    const std::u16string text = NarrowToWide(utf8);
    if (text.empty()) return text;
    // Folding can lengthen a text (ß becomes ss): ask ICU for the length first when it must.
    std::u16string folded(text.size(), u'\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), text.data(),
                          static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            folded.resize(static_cast<size_t>(length));
            continue;
        }
        // ICU fails here only without memory; the text unfolded still filters sensibly.
        if (U_FAILURE(status)) return text;
        folded.resize(static_cast<size_t>(length));
        return folded;
    }
}

bool Holds(std::string_view haystack, const std::u16string& foldedNeedle) {
    return FoldedCase(haystack).find(foldedNeedle) != std::u16string::npos;
}

// Opens `fileName` for reading from its end; nullptr when it does not exist. `other`, when
// given, is a file already open: the same file under a second name (renamed between the two
// opens) is read once.
std::unique_ptr<TBackwardLines> OpenBackward(const std::string& fileName,
                                             const TBackwardLines* other, size_t maxLineBytes) {
    // A FIFO in the journal's place would hold the open until someone writes to it; open at once,
    // it is then refused as no regular file.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return nullptr;
        throw Exception("Cannot open the journal \"" + fileName + "\". " + std::strerror(errno));
    }
    auto lines = std::make_unique<TBackwardLines>(fd, fileName, maxLineBytes);
    if (other != nullptr && other->Info().st_dev == lines->Info().st_dev &&
        other->Info().st_ino == lines->Info().st_ino) {
        return nullptr;
    }
    return lines;
}

}  // namespace

std::string JournalOutcome(const std::string* endRecord) {
    if (endRecord == nullptr) return "Outcome unknown";
    return OutcomeOf(json::parse(*endRecord, nullptr, false));
}

std::string PrettyRecords(const TJournalEntry& entry) {
    std::string text;
    for (const std::string* record : {&entry.StartRecord, &entry.EndRecord}) {
        if (record->empty()) continue;
        // In the writer's order of fields, which puts what a reader looks for first.
        const nlohmann::ordered_json parsed =
            nlohmann::ordered_json::parse(*record, nullptr, false);
        if (!text.empty()) text += '\n';
        text += parsed.is_discarded() ? *record : parsed.dump(2);
        text += '\n';
    }
    return text;
}

TJournalFilter::TJournalFilter(std::string_view text) : folded_(FoldedCase(text)) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '/';
    });
    if (plain) {
        plainLower_.reserve(text.size());
        for (const char c : text) plainLower_ += ToLowerAscii(c);
    }
}

bool TJournalFilter::RulesOut(std::string_view line) const {
    // Only a line of ASCII without \u escapes holds every character of its values as itself;
    // there a plain filter's text that the whole line lacks is in none of its values. (Beyond
    // ASCII, case folding can bring letters together that differ in bytes: K and the Kelvin
    // sign.)
    if (plainLower_.empty()) return false;
    for (const char c : line) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    if (line.find("\\u") != std::string_view::npos) return false;
    const auto found = std::search(line.begin(), line.end(), plainLower_.begin(), plainLower_.end(),
                                   [](char a, char b) { return ToLowerAscii(a) == b; });
    return found == line.end();
}

bool TJournalFilter::Matches(const TJournalEntry& entry) const {
    if (folded_.empty()) return true;
    return Holds(entry.Address, folded_) || Holds(entry.Name, folded_) ||
           (entry.Text && Holds(*entry.Text, folded_));
}

TJournalReader::TJournalReader(const std::string& fileName, TJournalFilter filter,
                               size_t maxLineBytes)
    : filter_(std::move(filter)) {
    // The journal first: when it is renamed to the older file meanwhile, the older file is then
    // the same one and is not read twice.
    std::unique_ptr<TBackwardLines> journal = OpenBackward(fileName, nullptr, maxLineBytes);
    std::unique_ptr<TBackwardLines> older =
        OpenBackward(fileName + ".1", journal.get(), maxLineBytes);
    if (older) sources_.push_back(std::move(older));
    if (journal) sources_.push_back(std::move(journal));
}

TJournalReader::~TJournalReader() = default;

std::vector<TJournalEntry> TJournalReader::ReadOlder(size_t count,
                                                     const std::function<bool()>& stop) {
    std::vector<TJournalEntry> found;
    std::string line;
    while (found.size() < count && !sources_.empty()) {
        if (stop && stop()) return found;
        const TBackwardLines::TLine read = sources_.back()->Previous(line);
        if (read == TBackwardLines::TLine::TooLong) {
            ++skippedLines_;
            continue;
        }
        if (read == TBackwardLines::TLine::None) {
            sources_.pop_back();
            if (sources_.empty()) {
                for (std::string& id : waitingOrder_) {
                    const auto waiting = endsWaiting_.find(id);
                    if (waiting == endsWaiting_.end()) continue;
                    orphanEnds_.push_back(std::move(waiting->second));
                    endsWaiting_.erase(waiting);
                }
                waitingOrder_.clear();
            }
            continue;
        }
        Take(std::move(line), found);
    }
    while (found.size() < count && !orphanEnds_.empty()) {
        if (stop && stop()) return found;
        std::string end = std::move(orphanEnds_.front());
        orphanEnds_.pop_front();
        const std::string id = TextField(json::parse(end, nullptr, false), "id").value_or("");
        Offer(EntryOf(id, {}, json(), std::move(end)), found);
    }
    return found;
}

void TJournalReader::Take(std::string line, std::vector<TJournalEntry>& found) {
    if (line.empty()) return;
    // Most lines are as the writer writes them, kind and id first: those are checked whole but
    // parsed only when their send is shown. A line of any other shape is parsed at once.
    json record;
    std::string id;
    std::string_view kind;
    if (LeadingKindAndId(line, kind, id)) {
        if (!json::accept(line)) {
            ++skippedLines_;
            return;
        }
    } else {
        record = ParseRecord(line);
        if (record.is_discarded()) {
            ++skippedLines_;
            return;
        }
        id = record["id"].get<std::string>();
        kind = record["record"].get_ref<const std::string&>();
    }
    if (kind == "start" && filter_.RulesOut(line)) {
        // Its send is not shown; an end waiting for it is no orphan either.
        endsWaiting_.erase(id);
        return;
    }
    if (kind == "start" && record.is_null()) record = json::parse(line);
    if (kind == "end") {
        // A second end for one id would be a writer's fault; the newer one stands.
        if (endsWaiting_.emplace(id, std::move(line)).second) waitingOrder_.push_back(id);
    } else if (kind == "start") {
        std::string end;
        const auto waiting = endsWaiting_.find(id);
        if (waiting != endsWaiting_.end()) {
            end = std::move(waiting->second);
            endsWaiting_.erase(waiting);
        }
        Offer(EntryOf(std::move(id), std::move(line), record, std::move(end)), found);
    } else {
        ++skippedLines_;
    }
}

void TJournalReader::Offer(TJournalEntry entry, std::vector<TJournalEntry>& found) const {
    if (filter_.Matches(entry)) found.push_back(std::move(entry));
}
