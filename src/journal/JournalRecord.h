// The lines of the send journal: one JSON object a line, a "start" record written before a send's
// request leaves and an "end" record after, joined by one id. Readers (the History window, jq)
// take a start without an end for a send whose outcome is unknown.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/SendEnd.h"

// Who writes the records: the same for every record of a process.
struct TJournalWriter {
    std::string Program;  // "quorvane" or "quorvane-send"
    long Pid = 0;
    std::string User;  // the login name
};

// What a send's start record said; its end record says it again, so that either one alone tells
// which send it was.
struct TJournalSend {
    std::string Id;       // 32 hex digits, random
    std::string Address;  // a password in it masked
    std::string Name;     // a file name, "text#N", "-" or "input pane"
    // Of the UTF-8 text sent; none when the text never came (a file that could not be read).
    std::optional<uint64_t> Bytes;
    std::optional<std::string> Sha256;  // 64 lowercase hex digits
};

// Every text from the service in a record (the error text, a failure's message) is kept up to
// this many bytes; its full length is recorded beside it.
inline constexpr std::size_t kJournalErrorTextBytes = 4096;

// This process as the journal names it: its id, and the user's login name from the password
// database (else $LOGNAME, $USER, else the user id).
TJournalWriter CurrentJournalWriter(std::string program);

// A fresh id, unique across processes and machines: 16 random bytes as hex.
std::string NewJournalId();

// The send of `text` (UTF-8 pieces of it are hashed one after the other; none: it never came) to
// `address` under `name`, with a fresh id; the address is stored with its password masked.
TJournalSend JournalSendOf(std::string_view address, std::string_view name,
                           std::optional<std::u16string_view> text);

// "2026-12-18T02:00:00.123Z".
std::string JournalTimeText(std::chrono::system_clock::time_point time);

// `text` cut to at most `bytes` bytes, never inside a UTF-8 character.
std::string_view Utf8Prefix(std::string_view text, std::size_t bytes);

// The records as written, each one line ended by "\n". `keptText` (UTF-8): the text itself, only
// when the user asked for texts to be kept.
std::string JournalStartLine(const TJournalWriter& writer, const TJournalSend& send,
                             std::chrono::system_clock::time_point time,
                             std::optional<std::string_view> keptText = std::nullopt);
std::string JournalEndLine(const TJournalWriter& writer, const TJournalSend& send,
                           std::chrono::system_clock::time_point time, const TSendEnd& end);
