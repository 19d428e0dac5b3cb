// The response head on any lines, cut as libcurl hands them over (each with its LF): whatever the
// lines, what the exchange acts on stays within its bounds, a status line starts afresh, and a
// challenge counts only on the status that asks for one.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "common/AsciiText.h"
#include "transport/ResponseHead.h"

namespace {

// Strips the whole trailing run of CR and LF, so "\r\r\n" becomes empty and must be reported as
// the end of the head.
std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// Called after each line fed, so these bounds must hold midway through a head too; a status of 0
// passes.
void CheckBounds(const TResponseHead& head, std::string_view line) {
    FUZZ_CHECK(head.Status() >= 0 && head.Status() <= 999, line);
    FUZZ_CHECK(head.ContentType().size() <= TResponseHead::kMaxContentType, line);
    const std::string& type = head.ContentType();
    FUZZ_CHECK(type.empty() || (type.front() != ' ' && type.front() != '\t' && type.back() != ' ' &&
                                type.back() != '\t'),
               type);
    const TAuthChallenge& challenge = head.Challenge();
    if (challenge.Basic || challenge.Digest || !challenge.Realm.empty()) {
        FUZZ_CHECK(head.Status() == 401 || head.Status() == 407, line);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    TResponseHead head;
    bool contentLengthSeen = false;
    for (size_t start = 0; start < input.size();) {
        const size_t lf = input.find('\n', start);
        // Keeps the LF in the line; a last piece without one runs to the end of the input. For "A:
        // b\nC" the lines are "A: b\n" and "C". As `end` is past `start` each time, the loop
        // terminates.
        const size_t end = lf == std::string_view::npos ? input.size() : lf + 1;
        const std::string_view line = input.substr(start, end - start);
        start = end;

        const TResponseHead::TLine kind = head.Feed(line);
        const std::string_view bare = WithoutLineEnd(line);
        if (bare.starts_with("HTTP/")) {
            FUZZ_CHECK(kind == TResponseHead::TLine::Status, line);
            FUZZ_CHECK(head.ContentType().empty() && !head.ContentLength().has_value(), line);
            // Cleared with the head, so that a length surviving from an earlier response fails the
            // check below.
            contentLengthSeen = false;
        } else if (bare.empty()) {
            FUZZ_CHECK(kind == TResponseHead::TLine::End, line);
        } else {
            FUZZ_CHECK(kind == TResponseHead::TLine::Field, line);
            const size_t colon = bare.find(':');
            // The name is compared untrimmed: "Content-Length : 5" does not count as seen.
            if (colon != std::string_view::npos &&
                SameTextAscii(bare.substr(0, colon), "Content-Length")) {
                contentLengthSeen = true;
            }
        }
        // One-way: a Content-Length line may leave no length, but a length needs such a line since
        // the last status line.
        if (head.ContentLength().has_value()) FUZZ_CHECK(contentLengthSeen, line);
        CheckBounds(head, line);
    }
    return 0;
}
