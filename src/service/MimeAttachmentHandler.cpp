#include "service/MimeAttachmentHandler.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/AsciiText.h"
#include "common/Exceptions.h"
#include "common/IntegerText.h"
#include "text/WideText.h"

namespace {

constexpr size_t kBodyLineLimit = 10240;
constexpr size_t kHeaderLineLimit = 1024;
constexpr std::string_view kLineBreak = "\r\n";

// "Name=value" entries; an entry without "=" has no name and is never found.
std::optional<std::string_view> FirstValue(const std::vector<std::string>& entries,
                                           std::string_view name) {
    for (const std::string& entry : entries) {
        const size_t eq = entry.find('=');
        if (eq != std::string::npos && SameTextAscii(std::string_view(entry).substr(0, eq), name))
            return std::string_view(entry).substr(eq + 1);
    }
    return std::nullopt;
}

std::string ValueOf(const std::vector<std::string>& entries, std::string_view name) {
    const auto value = FirstValue(entries, name);
    return value ? std::string(*value) : std::string();
}

// Leading blanks are allowed, trailing ones are not; the message names the value as it came.
int32_t ContentLength(std::string_view value) {
    const size_t first = value.find_first_not_of(" \t");
    const std::string_view digits =
        first == std::string_view::npos ? std::string_view() : value.substr(first);
    if (const auto parsed = ParseInt32(digits)) return *parsed;
    throw EConvertError("'" + std::string(value) + "' is not a valid integer value");
}

// Reads one response held in memory. Bodies are handed out as views into the response, so each
// is copied once, in one piece, by whoever keeps it.
class TMimeReader {
  public:
    TMimeReader(std::string_view data, std::string_view boundary)
        : data_(data),
          forms_{std::string(boundary), "--" + std::string(boundary) + "\r\n",
                 "--" + std::string(boundary) + "--", "--" + std::string(boundary) + "--\r\n",
                 std::string(boundary) + "\r\n"} {}

    bool EndOfData() const { return endOfData_; }
    void ClearEndOfData() { endOfData_ = false; }
    const std::vector<std::string>& Headers() const { return headers_; }

    // Stands the reader at the start of the next part's header block.
    void MoveToPart() {
        if (!IsBoundaryLine(lastLine_)) {
            // The first line that is not blank is trusted to be the boundary.
            while (!AtEnd()) {
                const std::string_view line = ReadLine(kBodyLineLimit);
                if (!line.empty() && line != kLineBreak) break;
            }
        }
        MarkEndOfData();
    }

    // The entries of the part's header block replace those of the previous part.
    void ReadHeaderBlock() {
        headers_.clear();
        for (;;) {
            const std::string_view line = ReadLine(kHeaderLineLimit);
            if (line.empty() || line == kLineBreak) break;
            std::string entry(line);
            if (const size_t br = entry.find(kLineBreak); br != std::string::npos)
                entry.erase(br, kLineBreak.size());
            if (const size_t colon = entry.find(": "); colon != std::string::npos)
                entry.replace(colon, 2, "=");
            headers_.push_back(std::move(entry));
        }
    }

    // The part's body, by its Content-Length or else up to the next boundary line.
    std::string_view ReadBody() {
        std::string_view body;
        if (!AtEnd() && !headers_.empty()) {
            const auto length = FirstValue(headers_, "Content-Length");
            body = (length && !length->empty()) ? ReadCountedBody(ContentLength(*length))
                                                : ReadBodyToBoundary();
        }
        MarkEndOfData();
        return body;
    }

  private:
    bool AtEnd() const { return pos_ == data_.size(); }
    void MarkEndOfData() {
        if (AtEnd()) endOfData_ = true;
    }

    // Up to `limit` bytes, ending after the first CR LF among them; a CR LF that straddles the
    // limit ends no line, so long lines arrive in pieces. Empty only at the end of the data.
    std::string_view ReadLine(size_t limit) {
        const size_t take = std::min(limit, data_.size() - pos_);
        const char* const start = data_.data() + pos_;
        size_t length = take;
        const char* p = start;
        const char* const stop = start + take;
        while (p < stop) {
            const void* cr = std::memchr(p, '\r', static_cast<size_t>(stop - p));
            if (!cr) break;
            p = static_cast<const char*>(cr);
            if (p + 1 < stop && p[1] == '\n') {
                length = static_cast<size_t>(p + 2 - start);
                break;
            }
            ++p;
        }
        pos_ += length;
        return {start, length};
    }

    bool IsBoundaryLine(std::string_view line) const {
        for (const std::string& form : forms_) {
            if (SameTextAscii(line, form)) return true;
        }
        return false;
    }

    std::string_view ReadCountedBody(int32_t length) {
        if (length <= 0) return {};
        const size_t count = static_cast<size_t>(length);
        if (count > data_.size() - pos_) throw Exception("Insufficient data for Content-Length");
        const std::string_view body = data_.substr(pos_, count);
        pos_ += count;
        return body;
    }

    // Every line up to the boundary line belongs to the body, its line break included; the
    // boundary line itself does not.
    std::string_view ReadBodyToBoundary() {
        const size_t start = pos_;
        for (;;) {
            const size_t lineStart = pos_;
            const std::string_view line = ReadLine(kBodyLineLimit);
            if (line.empty()) throw Exception("Error reading from Mime Request Stream");
            if (IsBoundaryLine(line)) {
                lastLine_ = line;
                return data_.substr(start, lineStart - start);
            }
        }
    }

    std::string_view data_;
    size_t pos_ = 0;
    std::string forms_[5];
    // The line that ended the last body read up to a boundary.
    std::string_view lastLine_;
    bool endOfData_ = false;
    std::vector<std::string> headers_;
};

TSOAPAttachment MakeAttachment(const std::vector<std::string>& headers, size_t bodySize) {
    TSOAPAttachment attachment;
    attachment.Id = ValueOf(headers, "Content-ID");
    if (attachment.Id.empty()) attachment.Id = ValueOf(headers, "Content-Location");
    attachment.Headers = headers;
    attachment.ContentType = ValueOf(headers, "Content-Type");
    attachment.TransferEncoding = NarrowToWide(ValueOf(headers, "Content-transfer-encoding"));
    attachment.Size = bodySize;
    return attachment;
}

}  // namespace

void SplitMultipartResponse(std::string_view response, std::string_view boundary,
                            std::string& envelope, std::vector<TSOAPAttachment>& attachments) {
    TMimeReader reader(response, boundary);
    reader.MoveToPart();
    reader.ClearEndOfData();
    bool firstPart = true;
    while (!reader.EndOfData()) {
        reader.ReadHeaderBlock();
        if (reader.Headers().empty()) break;
        const std::string_view body = reader.ReadBody();
        if (firstPart) {
            // The first part is the envelope, whatever its headers declare.
            envelope.append(body);
            firstPart = false;
        } else {
            // Later parts are checked like the first but kept nowhere: the operation reads none.
            attachments.push_back(MakeAttachment(reader.Headers(), body.size()));
        }
        reader.MoveToPart();
    }
}
