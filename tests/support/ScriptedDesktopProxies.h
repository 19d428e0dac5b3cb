// The desktop's proxy settings as a test gives them: the same answer for every address, and the
// addresses asked about and the deadlines given, in order.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transport/SystemProxy.h"

namespace testsupport {

class TScriptedDesktopProxies final : public IDesktopProxies {
  public:
    explicit TScriptedDesktopProxies(TDesktopProxyAnswer answer) : answer_(std::move(answer)) {}
    TDesktopProxyAnswer ProxiesFor(const std::string& url, const TDesktopProxyWait& wait) override {
        asked.push_back(url);
        deadlines.push_back(wait.Deadline);
        return answer_;
    }
    std::vector<std::string> asked;
    // The deadline of each question, in order.
    std::vector<std::optional<std::chrono::steady_clock::time_point>> deadlines;

  private:
    TDesktopProxyAnswer answer_;
};

}  // namespace testsupport
