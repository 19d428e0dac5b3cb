// libcurl's process-wide set-up, done once before the first handle or URL is made.
#pragma once

// Thread-safe; raises ESOAPHTTPException when libcurl cannot be initialised.
void EnsureCurlGlobal();
