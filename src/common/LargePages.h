// Fresh memory is faulted in page by page, and on virtual machines each fault costs many
// microseconds: filling the three buffers of a 64 MiB Send file (the file, its text, the request)
// in 4 KiB pages took four times as long as a raw-socket client sending the same request, against
// under one with 2 MiB pages. So those buffers, and only those, ask the kernel for large pages
// (where transparent huge pages are granted on request only, as Debian sets them).
#pragma once

#include <cstddef>

// Only advice: when the kernel declines, the pages come in the ordinary way. Buffers under a few
// large pages are left alone.
void AdviseLargePages(void* data, size_t bytes);
