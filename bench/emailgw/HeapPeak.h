#pragma once
// The bytes this process's allocator holds, and their peak, exactly: the executable that links
// HeapPeak.cpp brings its own malloc, free, calloc, realloc and the aligned forms, which pass
// every call on to glibc's and count the usable size of each block (every allocation of the
// process goes through them: new, GLib, GMime, the bus). Unlike the resident size, which the
// kernel keeps in steps too coarse for a mail of 150 KB, the count is exact and the same from
// run to run; a block counts whole whether or not its pages were written.

#include <cstddef>

namespace bench::mail {

// What is held now.
size_t HeapBytes();
// Starts a new peak at what is held now; answers it.
size_t ResetHeapPeak();
// The most held at once since the last ResetHeapPeak.
size_t HeapPeak();

}  // namespace bench::mail
