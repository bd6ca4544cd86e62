/*
 * Replaces the process's allocation functions with wrappers that forward to glibc and keep a
 * running total of usable bytes. Allocating wrappers pass their result through Took, which adds to
 * the total and lifts the peak; free and realloc take bytes off again. Both figures are atomics
 * shared by all threads, read and reset through the bench::mail functions.
 */
#include "bench/emailgw/HeapPeak.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>

// glibc's own entry points, which its malloc and the rest are names of.
extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* block);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace {

std::atomic<size_t> g_held{0};
std::atomic<size_t> g_peak{0};

void Raise(size_t held) {
  size_t peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has stored a value at
  // least as high.
  while (held > peak && !g_peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
  }
}

void* Took(void* block) {
  if (block != nullptr) {
    const size_t size = malloc_usable_size(block);
    // fetch_add returns the old total, hence the added size: 100 held plus a 24-byte block raises
    // to 124.
    Raise(g_held.fetch_add(size) + size);
  }
  return block;
}

void Gave(void* block) {
  if (block != nullptr) g_held.fetch_sub(malloc_usable_size(block));
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return Took(__libc_malloc(size)); }

void free(void* block) {
  // The size must be read while the block is still allocated.
  Gave(block);
  __libc_free(block);
}

void* calloc(size_t count, size_t size) { return Took(__libc_calloc(count, size)); }

void* realloc(void* block, size_t size) {
  const size_t before = block == nullptr ? 0 : malloc_usable_size(block);
  void* moved = __libc_realloc(block, size);
  // A failed realloc leaves the block as it was; one to 0 bytes frees it.
  if (moved == nullptr && size != 0) return nullptr;
  // Subtracting first keeps old and new block from counting together: 1000 grown to 3000 adds 2000
  // to the peak.
  g_held.fetch_sub(before);
  return Took(moved);
}

void* memalign(size_t alignment, size_t size) { return Took(__libc_memalign(alignment, size)); }

void* aligned_alloc(size_t alignment, size_t size) {
  return Took(__libc_memalign(alignment, size));
}

int posix_memalign(void** block, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* made = Took(__libc_memalign(alignment, size));
  if (made == nullptr) return ENOMEM;
  *block = made;
  return 0;
}

void* valloc(size_t size) { return Took(__libc_valloc(size)); }

void* pvalloc(size_t size) { return Took(__libc_pvalloc(size)); }

}  // extern "C"

namespace bench::mail {

size_t HeapBytes() { return g_held.load(); }

size_t ResetHeapPeak() {
  const size_t held = g_held.load();
  g_peak.store(held);
  return held;
}

size_t HeapPeak() { return g_peak.load(); }

}  // namespace bench::mail
