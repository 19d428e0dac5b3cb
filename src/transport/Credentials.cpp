/*
 * Keeps one process-wide provider pointer, atomic so that threads can swap and read it.
 */
#include "transport/Credentials.h"

#include <atomic>

namespace {
std::atomic<ICredentialsProvider*> provider{nullptr};
}  // namespace

void SetCredentialsProvider(ICredentialsProvider* p) { provider.store(p); }
ICredentialsProvider* GetCredentialsProvider() { return provider.load(); }
