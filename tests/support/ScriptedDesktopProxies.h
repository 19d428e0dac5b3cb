// The desktop's proxy settings as a test gives them: the same answer for every address, and the
// addresses asked about, in order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "transport/SystemProxy.h"

namespace testsupport {

class TScriptedDesktopProxies final : public IDesktopProxies {
  public:
    explicit TScriptedDesktopProxies(TDesktopProxyAnswer answer) : answer_(std::move(answer)) {}
    TDesktopProxyAnswer ProxiesFor(const std::string& url) override {
        asked.push_back(url);
        return answer_;
    }
    std::vector<std::string> asked;

  private:
    TDesktopProxyAnswer answer_;
};

}  // namespace testsupport
