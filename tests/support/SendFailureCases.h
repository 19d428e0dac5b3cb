// Sends that fail in every way the details of a failed send must explain, each with the server it
// needs and what the details must and must never hold. The window's error box and quorvane-send
// --verbose are both checked against this one table.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RawHttpServer.h"
#include "common/Credentials.h"

namespace testsupport {

// What one case runs against: the server it started, if any, and the address to send to.
struct TSendFailureScene {
    std::unique_ptr<RawHttpServer> Server;
    std::string Address;
};

struct TSendFailureCase {
    std::string Name;
    std::function<TSendFailureScene()> Start;
    // Each must appear in the details.
    std::vector<std::string> Shown;
    // None may appear in the details (secrets, and bytes past the excerpt).
    std::vector<std::string> NeverShown;
    // The answer to a demand for credentials; cases with one need a prompt (the window).
    std::optional<TCredentials> Credentials;
};

const std::vector<TSendFailureCase>& SendFailureCases();

}  // namespace testsupport
