// One JSON object on one line, written field by field. The journal writes two of these a send;
// building a document tree for each first was most of what a record cost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TJsonLine {
  public:
    // Each field is written as it is added, in that order; a key is never written twice by
    // the callers, so none is checked.
    TJsonLine& Text(std::string_view key, std::string_view value);
    TJsonLine& Integer(std::string_view key, int64_t value);
    TJsonLine& Unsigned(std::string_view key, uint64_t value);
    TJsonLine& Number(std::string_view key, double value);
    TJsonLine& Bool(std::string_view key, bool value);
    TJsonLine& Null(std::string_view key);

    // The value, or null without one.
    TJsonLine& TextOrNull(std::string_view key, const std::optional<std::string>& value);
    TJsonLine& IntegerOrNull(std::string_view key, const std::optional<int64_t>& value);
    TJsonLine& UnsignedOrNull(std::string_view key, const std::optional<uint64_t>& value);

    // The object closed and ended by "\n".
    std::string Finish() &&;

  private:
    void Key(std::string_view key);

    std::string line_ = "{";
};

// `bytes` as a JSON string, quotes included, appended to `out`. Every control character (C0, DEL
// and C1) is escaped, though JSON would let the last two stand raw: the string holds no line break
// and nothing that a terminal showing the line would obey. Every JSON the programs write goes
// through here. JSON text must be UTF-8 and a file name need
// not be: each maximal run of bytes that does not form a character becomes one U+FFFD, as
// Unicode recommends (and as nlohmann's serializer replaces them).
void AppendJsonString(std::string& out, std::string_view bytes);
