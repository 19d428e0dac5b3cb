// The parts of a response head that the exchange acts on, gathered from the header lines as
// libcurl hands them over one by one (status line, fields, empty line; again for every interim
// or follow-up response).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a 401 or 407 response offers to authenticate with.
struct TAuthChallenge {
    bool Basic = false;
    bool Digest = false;
    bool NTLM = false;
    bool Negotiate = false;
    // The challenge carries a token: the server's step in a handshake under way, not a demand
    // of its own.
    bool NTLMToken = false;
    bool NegotiateToken = false;
    std::string Realm{};  // of the first challenge that names one
};

class TResponseHead {
  public:
    enum class TLine { Status, Field, End };

    // Longest Content-Type value kept; a longer one is kept as empty rather than cut.
    static constexpr std::size_t kMaxContentType = 255;

    // One line as received, with or without its CR LF. A status line starts a new head.
    TLine Feed(std::string_view line);

    int Status() const { return status_; }
    const std::string& Reason() const { return reason_; }
    // The first Content-Type value, without surrounding blanks; empty when there is none.
    const std::string& ContentType() const { return contentType_; }
    std::optional<uint64_t> ContentLength() const { return contentLength_; }
    const TAuthChallenge& Challenge() const { return challenge_; }
    // 1xx: another head follows.
    bool Interim() const { return status_ >= 100 && status_ < 200; }

  private:
    void ParseStatusLine(std::string_view line);
    void ParseField(std::string_view name, std::string_view value);

    int status_ = 0;
    std::string reason_;
    bool contentTypeSeen_ = false;
    std::string contentType_;
    std::optional<uint64_t> contentLength_;
    TAuthChallenge challenge_;
    bool ended_ = false;
};
