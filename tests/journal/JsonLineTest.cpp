// The journal's hand-written JSON lines: every string a JSON string whatever bytes it held, every
// line one parseable object with its fields in the order written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "journal/JsonLine.h"

namespace {

using nlohmann::json;

std::string Quoted(std::string_view bytes) {
    std::string out;
    AppendJsonString(out, bytes);
    return out;
}

struct TStringCase {
    const char* name;
    std::string bytes;
    std::string expected;  // between the quotes
};

TEST(JsonLine, StringsAreEscapedAndIllFormedBytesReplaced) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const std::vector<TStringCase> cases = {
        {"plain", "abc", "abc"},
        {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
        {"short escapes", "\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {"other controls", std::string("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
        {"slash stays", "a/b", "a/b"},
        // JSON lets these stand raw; a terminal showing the line would obey them.
        {"DEL and the C1 controls", "\x7f\xC2\x80\xC2\x85\xC2\x9b\xC2\x9f",
         "\\u007f\\u0080\\u0085\\u009b\\u009f"},
        {"the first character past C1 stays", "\xC2\xA0", "\xC2\xA0"},
        {"two, three and four bytes", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone continuation", "a\x80z", "a" + r + "z"},
        {"lead that never starts one", "\xC0\xC1\xF5\xFF", r + r + r + r},
        {"overlong two bytes", "\xC0\xAF", r + r},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"cut short, then a character",
         "\xE2\x82"
         "A",
         r + "A"},
        {"cut short by the end", "x\xF0\x9F\x98", "x" + r},
        {"cut short by another lead", "\xF0\x9F\xC3\xBC", r + "\xC3\xBC"},
        {"largest and smallest of each length",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"
         "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         // The smallest of two bytes, U+0080, is a C1 control.
         "\\u0080\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Quoted(c.bytes), "\"" + c.expected + "\"");
    }
}

// nlohmann's text with DEL and the C1 controls, which it leaves raw, as \u escapes.
std::string WithControlsEscaped(const std::string& theirs) {
    std::string escaped;
    for (size_t at = 0; at < theirs.size(); ++at) {
        const auto byte = static_cast<unsigned char>(theirs[at]);
        const auto next = at + 1 < theirs.size() ? static_cast<unsigned char>(theirs[at + 1]) : 0;
        if (byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next < 0xA0)) {
            char unicode[8];
            std::snprintf(unicode, sizeof unicode, "\\u%04x", byte == 0x7F ? 0x7Fu : next);
            escaped += unicode;
            if (byte == 0xC2) ++at;
        } else {
            escaped += theirs[at];
        }
    }
    return escaped;
}

// Against a serializer that many rely on, over bytes drawn to hit every kind of sequence: the
// same text, byte for byte but for the controls it leaves raw, and it parses back.
TEST(JsonLine, StringsMatchNlohmannsReplacingSerializer) {
    const std::vector<unsigned char> alphabet = {
        0x00, 0x0A, 0x1F, '"',  '\\', 'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
        0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    std::mt19937 random(20261218);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 12);
    for (int round = 0; round < 50000; ++round) {
        std::string bytes;
        for (int n = length(random); n > 0; --n) bytes += static_cast<char>(alphabet[pick(random)]);
        const std::string theirs =
            WithControlsEscaped(json(bytes).dump(-1, ' ', false, json::error_handler_t::replace));
        ASSERT_EQ(Quoted(bytes), theirs)
            << json(bytes).dump(-1, ' ', true, json::error_handler_t::replace);
        ASSERT_TRUE(json::accept(Quoted(bytes)));
    }
}

TEST(JsonLine, ALineIsOneObjectWithItsFieldsInOrder) {
    TJsonLine line;
    line.Text("name", "a\nb")
        .Integer("negative", std::numeric_limits<int64_t>::min())
        .Unsigned("large", std::numeric_limits<uint64_t>::max())
        .Number("seconds", 0.000123)
        .Number("whole", 2.0)
        .Number("not a number", std::nan(""))
        .Bool("yes", true)
        .Bool("no", false)
        .Null("nothing")
        .TextOrNull("no text", std::nullopt)
        .TextOrNull("some text", std::string("x"))
        .IntegerOrNull("no integer", std::nullopt)
        .IntegerOrNull("some integer", int64_t{-7})
        .UnsignedOrNull("no count", std::nullopt)
        .UnsignedOrNull("some count", uint64_t{7});
    const std::string text = std::move(line).Finish();
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    const auto parsed = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "negative", "large", "seconds", "whole",
                                              "not a number", "yes", "no", "nothing", "no text",
                                              "some text", "no integer", "some integer", "no count",
                                              "some count"}));
    EXPECT_EQ(parsed["name"], "a\nb");
    EXPECT_EQ(parsed["negative"].get<int64_t>(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(parsed["large"].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(parsed["seconds"].get<double>(), 0.000123);
    EXPECT_EQ(parsed["whole"].get<double>(), 2.0);
    EXPECT_TRUE(parsed["not a number"].is_null());
    EXPECT_EQ(parsed["yes"], true);
    EXPECT_EQ(parsed["no"], false);
    for (const char* key : {"nothing", "no text", "no integer", "no count"}) {
        EXPECT_TRUE(parsed[key].is_null()) << key;
    }
    EXPECT_EQ(parsed["some text"], "x");
    EXPECT_EQ(parsed["some integer"], -7);
    EXPECT_EQ(parsed["some count"], 7);
    EXPECT_EQ(TJsonLine().Finish(), "{}\n");
}

}  // namespace
