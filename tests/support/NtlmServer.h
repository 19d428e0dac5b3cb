// A loopback web server (or proxy) that signs users in with NTLM as an enterprise server does:
// a request without NTLM credentials is refused with a bare NTLM challenge; the client's
// negotiate message (type 1) is answered with a challenge message (type 2) on the same kept-alive
// connection; the authenticate message (type 3) must come on that connection, name the expected
// user and carry an NTLMv2 response made with the expected password, and its request must carry
// the whole body. Then the request is answered with a SOAP response.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "RawHttpServer.h"

namespace testsupport {

class NtlmServer {
  public:
    struct TOptions {
        std::string UserName = "user";
        std::string Password = "secret";
        // The body the signed-in request must carry; anything else is refused with 400.
        std::string ExpectedBody;
        std::string ResponseBody = "<ok/>";
        // Answer as a proxy: 407 and the Proxy- fields.
        bool AsProxy = false;
        // Challenges offered before NTLM, each in a field of its own ("Negotiate").
        std::vector<std::string> OtherChallenges;
        // A refused authenticate message is answered with the challenges again (the user may
        // try again); false: with a 401 or 407 that offers nothing.
        bool ChallengeAgainAfterRefusal = true;
    };

    // What each request was, in the order they came.
    enum class TStep {
        Anonymous,  // no NTLM credentials (none, or another scheme's)
        Negotiate,  // type 1, answered with the challenge
        Accepted,   // type 3, signed in
        Refused,    // type 3 with the wrong user or password
        Malformed,  // anything the client got wrong: see Faults()
    };

    friend void PrintTo(TStep step, std::ostream* os) {
        static const char* const kNames[] = {"Anonymous", "Negotiate", "Accepted", "Refused",
                                             "Malformed"};
        *os << kNames[static_cast<int>(step)];
    }

    explicit NtlmServer(TOptions options);
    NtlmServer(const NtlmServer&) = delete;
    NtlmServer& operator=(const NtlmServer&) = delete;

    std::string Url(std::string_view pathAndQuery = "/") const { return raw_.Url(pathAndQuery); }
    RawHttpServer& Raw() { return raw_; }

    std::vector<TStep> Steps() const;
    // What the client got wrong, one line each; empty when it played its part.
    std::vector<std::string> Faults() const;

  private:
    TRawReply Answer(const std::string& request);
    TRawReply AnswerNegotiate(std::string_view message);
    TRawReply AnswerAuthenticate(std::string_view message, std::string_view body);
    // The offer of NTLM (and the other challenges) to a request without valid credentials.
    TRawReply Refusal() const;
    // A 401 (407 as a proxy) with these challenges, each in a field of its own.
    TRawReply Demand(const std::vector<std::string>& challenges) const;
    TRawReply Malformed(std::string fault);

    const TOptions options_;
    mutable std::mutex mutex_;
    std::vector<TStep> steps_;
    std::vector<std::string> faults_;
    // The challenge of the handshake under way and the connection it was sent on.
    std::array<unsigned char, 8> challenge_{};
    std::optional<std::size_t> challengeConnection_;
    uint32_t challengeFlags_ = 0;
    // Declared last: its threads call Answer until it is destroyed, before the state above.
    RawHttpServer raw_;
};

}  // namespace testsupport
