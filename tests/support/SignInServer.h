// A service that demands Basic or Digest sign-in, on the raw loopback server: it checks the
// credentials of each request, as a real service would, and answers a signed-in request only.
#pragma once

#include <string>
#include <string_view>

#include "RawHttpServer.h"
#include "common/Credentials.h"

namespace testsupport {

enum class TSignInScheme { Basic, Digest };

// The realm the demand names.
inline constexpr std::string_view kSignInRealm = "triggers";

// Answers `granted` to a request signed in with `accepted` by `scheme`; every other request gets
// the 401 demand, with an HTML body. Both keep the connection open.
RawHttpServer::Responder SignInResponder(TSignInScheme scheme, TCredentials accepted,
                                         std::string granted);

}  // namespace testsupport
