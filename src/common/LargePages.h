// Fresh memory is faulted in page by page; for results of many MiB that costs more than the work
// that fills them, so large buffers ask the kernel for 2 MiB pages.
#pragma once

#include <cstddef>

// Only advice: when the kernel declines, the pages come in the ordinary way. Buffers under a few
// large pages are left alone.
void AdviseLargePages(void* data, size_t bytes);
