// The journal's lines: each one JSON object with the fields its readers rely on, the end of every
// kind of send told apart, and nothing in them that must stay secret.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "common/Exceptions.h"
#include "journal/JournalRecord.h"
#include "service/SendEnd.h"
#include "text/WideText.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const TJournalWriter kWriter{"quorvane-send", 4242, "alice"};
const auto kTime = std::chrono::system_clock::time_point(1797559200123ms);  // 2026-12-18

json Parsed(const std::string& line) {
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per record";
    return json::parse(line);
}

TEST(JournalRecord, StartRecordNamesTheSendWithoutItsSecrets) {
    const TJournalSend send =
        JournalSendOf("http://bob:s3cret@host:8080/soap", "jobs.txt", std::u16string_view(u"abc"));
    const json start = Parsed(JournalStartLine(kWriter, send, kTime));
    EXPECT_EQ(start["record"], "start");
    EXPECT_TRUE(std::regex_match(start["id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(start["time"], "2026-12-18T02:00:00.123Z");
    EXPECT_EQ(start["program"], "quorvane-send");
    EXPECT_EQ(start["pid"], 4242);
    EXPECT_EQ(start["user"], "alice");
    EXPECT_EQ(start["address"], "http://bob:****@host:8080/soap");
    EXPECT_EQ(start["name"], "jobs.txt");
    EXPECT_EQ(start["bytes"], 3);
    // The standard SHA-256 test vector of "abc".
    EXPECT_EQ(start["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(start.contains("text"));
    EXPECT_EQ(JournalStartLine(kWriter, send, kTime).find("s3cret"), std::string::npos);
}

TEST(JournalRecord, TheTextIsKeptOnlyWhenAskedAndSizedAsUtf8) {
    const std::u16string text = u"\u00fcber \U0001F600\r\nzwei";
    const TJournalSend send = JournalSendOf("http://h/", "input pane", text);
    const std::string utf8 =
        "\xc3\xbc"
        "ber \xf0\x9f\x98\x80\r\nzwei";
    EXPECT_EQ(send.Bytes, utf8.size());
    EXPECT_EQ(Parsed(JournalStartLine(kWriter, send, kTime, utf8))["text"], utf8);
    EXPECT_FALSE(Parsed(JournalStartLine(kWriter, send, kTime)).contains("text"));
}

TEST(JournalRecord, IdsDifferForEverySend) {
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) ids.insert(NewJournalId());
    EXPECT_EQ(ids.size(), 1000u);
}

// Ids come from random bytes drawn a block at a time: a child made by fork must not hand out
// the ones its parent is about to.
TEST(JournalRecord, AForkedChildDrawsIdsOfItsOwn) {
    (void)NewJournalId();  // the parent holds a block now
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string id = NewJournalId();
        const bool written = write(pipeEnds[1], id.data(), id.size()) == ssize_t(id.size());
        _exit(written ? 0 : 1);
    }
    close(pipeEnds[1]);
    std::string childId(32, '\0');
    const ssize_t got = read(pipeEnds[0], childId.data(), childId.size());
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 32);
    EXPECT_NE(childId, NewJournalId());
}

TEST(JournalRecord, TimesAreUtcWithMilliseconds) {
    const struct {
        std::chrono::system_clock::time_point Time;
        const char* Text;
    } cases[] = {
        {std::chrono::system_clock::time_point(0ms), "1970-01-01T00:00:00.000Z"},
        {std::chrono::system_clock::time_point(1797559200123ms), "2026-12-18T02:00:00.123Z"},
        {std::chrono::system_clock::time_point(1797559199999ms), "2026-12-18T01:59:59.999Z"},
        {std::chrono::system_clock::time_point(951782400000ms), "2000-02-29T00:00:00.000Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(JournalTimeText(c.Time), c.Text);
}

TEST(JournalRecord, ErrorTextIsCutBetweenCharacters) {
    const struct {
        const char* Name;
        std::string Text;
        size_t Limit;
        std::string Expected;
    } cases[] = {
        {"short enough", "abc", 4, "abc"},
        {"exactly the limit", "abcd", 4, "abcd"},
        {"cut before a two-byte character", "abc\xc3\xbc", 4, "abc"},
        {"cut inside a four-byte character", "a\xf0\x9f\x98\x80z", 3, "a"},
        {"cut after a whole character", "\xc3\xbc\xc3\xbc", 2, "\xc3\xbc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Utf8Prefix(c.Text, c.Limit), c.Expected);
    }
}

struct TEndCase {
    const char* Name;
    TSendEnd End;
    bool TextCame = true;
    json Expected;  // the fields of the end record that tell this kind of end
};

TSendEnd Answered(int32_t result, std::u16string errorText, long status = 200) {
    TSendEnd end;
    end.Outcome = TriggerOutcome{result, std::move(errorText)};
    end.Delivery = TDelivery::Answered;
    end.HttpStatus = status;
    end.Took = 1500ms;
    return end;
}

TSendEnd Failed(std::string failure, TDelivery delivery, std::optional<TSendPhase> phase,
                std::optional<long> status = std::nullopt, int attempts = 1) {
    TSendEnd end;
    end.Failure = std::move(failure);
    end.Delivery = delivery;
    end.HttpStatus = status;
    end.Attempts = attempts;
    end.Took = 250ms;
    if (phase) {
        end.Details.Failure.emplace();
        end.Details.Failure->Phase = *phase;
    }
    return end;
}

TEST(JournalRecord, EndRecordTellsEveryKindOfEnd) {
    TSendEnd cancelled;
    cancelled.Delivery = TDelivery::Unknown;
    cancelled.Took = 2s;
    const TEndCase cases[] = {
        {"OK",
         Answered(0, u""),
         true,
         {{"delivery", "answered"},
          {"cancelled", false},
          {"result", 0},
          {"errorText", ""},
          {"errorTextLength", 0},
          {"error", nullptr},
          {"phase", nullptr},
          {"httpStatus", 200},
          {"seconds", 1.5},
          {"attempts", 1}}},
        {"a result with its error text",
         Answered(7, u"disk \u00fcber full"),
         true,
         {{"delivery", "answered"},
          {"result", 7},
          {"errorText",
           "disk \xc3\xbc"
           "ber full"},
          {"errorTextLength", 15},
          {"error", nullptr}}},
        {"refused: never reached the service",
         Failed("Connection refused", TDelivery::NotSent, TSendPhase::Connecting, std::nullopt, 3),
         true,
         {{"delivery", "not-sent"},
          {"cancelled", false},
          {"result", nullptr},
          {"errorText", nullptr},
          {"errorTextLength", nullptr},
          {"error", "Connection refused"},
          {"errorLength", 18},
          {"phase", "connecting"},
          {"httpStatus", nullptr},
          {"attempts", 3}}},
        {"reset while waiting: may have reached it",
         Failed("Connection reset", TDelivery::Unknown, TSendPhase::Waiting),
         true,
         {{"delivery", "unknown"}, {"error", "Connection reset"}, {"phase", "waiting"}}},
        {"an HTTP error status",
         Failed("Service Unavailable (503)", TDelivery::Answered, std::nullopt, 503),
         true,
         {{"delivery", "answered"}, {"result", nullptr}, {"httpStatus", 503}, {"phase", nullptr}}},
        {"cancelled",
         cancelled,
         true,
         {{"delivery", "unknown"},
          {"cancelled", true},
          {"result", nullptr},
          {"error", nullptr},
          {"errorLength", nullptr},
          {"seconds", 2.0}}},
        {"a file that could not be read was never sent",
         Failed("Cannot open file \"a.txt\"", TDelivery::Unknown, std::nullopt),
         false,
         {{"delivery", "not-sent"},
          {"bytes", nullptr},
          {"sha256", nullptr},
          {"phase", "reading the file"},
          {"error", "Cannot open file \"a.txt\""}}},
    };
    for (const TEndCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TJournalSend send =
            JournalSendOf("http://h/", "text#1",
                          c.TextCame ? std::optional<std::u16string_view>(u"go") : std::nullopt);
        const json end = Parsed(JournalEndLine(kWriter, send, kTime, c.End));
        EXPECT_EQ(end["record"], "end");
        EXPECT_EQ(end["id"], send.Id);
        EXPECT_EQ(end["name"], "text#1");
        for (const auto& [field, value] : c.Expected.items()) {
            ASSERT_TRUE(end.contains(field)) << field;
            EXPECT_EQ(end[field], value) << field;
        }
        for (const char* field : {"delivery", "cancelled", "result", "errorText", "errorTextLength",
                                  "error", "errorLength", "phase", "httpStatus", "seconds",
                                  "attempts", "bytes", "sha256", "address", "time", "user"}) {
            EXPECT_TRUE(end.contains(field)) << field;
        }
    }
}

// The record keeps the first 4 KiB of the text's UTF-8 and its full length, whatever falls on
// the cut: a character of two bytes, a surrogate pair on the 4096th unit, halves unpaired.
TEST(JournalRecord, ALongErrorTextKeepsItsFullLength) {
    const std::u16string a(kJournalErrorTextBytes, u'a');
    const std::u16string cases[] = {
        a.substr(1) + u"\u00fc\u00fc",
        a.substr(1) + u"\U0001F600z",
        a.substr(2) + u"\U0001F600z",
        u"\U0001F600" + a,
        a.substr(1) + u"\xD83D" + a,
        u"\xDE00" + a + u"\xD83D",
        std::u16string(3 * kJournalErrorTextBytes, u'\u00fc'),
    };
    const TJournalSend send = JournalSendOf("http://h/", "-", std::u16string_view(u"x"));
    for (const std::u16string& text : cases) {
        SCOPED_TRACE(testing::Message() << "units " << text.size());
        const std::string whole = WideToNarrow(text);
        const json end = Parsed(JournalEndLine(kWriter, send, kTime, Answered(1, text)));
        EXPECT_EQ(end["errorText"], std::string(Utf8Prefix(whole, kJournalErrorTextBytes)));
        EXPECT_EQ(end["errorTextLength"], whole.size());
    }
}

// What the service says reaches a record in two fields: the error text of an answer, and the
// message of a failure, which holds a fault's text or a body's excerpt. Neither may make the record
// as large as the service likes (a 70 MB fault rotated the journal away), and neither may put a
// control character into the file raw.
TEST(JournalRecord, EveryTextFromTheServiceIsCutAndEscaped) {
    const std::string c1 = "\xC2\x9B";  // CSI, which a terminal would obey
    const std::string huge = "fault " + c1 + "31m " + std::string(70 * 1024, 'x');
    const struct {
        const char* Name;
        TSendEnd End;
        const char* Field;
        const char* LengthField;
    } cases[] = {
        {"error text of an answer", Answered(5, NarrowToWide(huge)), "errorText",
         "errorTextLength"},
        {"message of a failure", Failed(huge, TDelivery::Answered, std::nullopt, 500), "error",
         "errorLength"},
    };
    const TJournalSend send = JournalSendOf("http://h/", "-", std::u16string_view(u"x"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string line = JournalEndLine(kWriter, send, kTime, c.End);
        EXPECT_LT(line.size(), 2 * kJournalErrorTextBytes);
        EXPECT_EQ(line.find(c1), std::string::npos) << "a C1 control left raw";
        EXPECT_NE(line.find("fault \\u009b31m"), std::string::npos);
        const json end = Parsed(line);
        EXPECT_EQ(end[c.Field], huge.substr(0, kJournalErrorTextBytes));
        EXPECT_EQ(end[c.LengthField], huge.size());
    }
}

TEST(JournalRecord, BytesThatAreNotUtf8KeepTheLineJson) {
    const TJournalSend send = JournalSendOf("http://h/", "bad\xff name\n.txt", std::nullopt);
    const json start = Parsed(JournalStartLine(kWriter, send, kTime));
    EXPECT_EQ(start["name"], "bad\xef\xbf\xbd name\n.txt");
}

}  // namespace
