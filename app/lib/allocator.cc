#include "lib/allocator.h"

#include <malloc.h>

namespace qlmr {

namespace {

// Blocks below this come from the heap and are reused; larger ones are mapped on their own.
constexpr int mapped_from_bytes = 32 << 20;  // the C library's highest threshold on 64-bit
// Free memory at the top of a heap beyond this goes back to the system. It must stay below the
// size of a thread's heap (64 MiB): above it, the heaps of threads other than the first never
// shrink, and each worker that once read a large document or drew a page kept it all.
constexpr int kept_free_bytes = 8 << 20;
// Threads share this many heaps: each one keeps up to the bound above free, and two hundred
// workers mostly waiting on the network gain nothing from a heap each.
constexpr int heaps = 4;

}  // namespace

void keep_large_blocks_for_reuse() {
    // Any call failing leaves the default, which is slower or larger but correct.
    (void)mallopt(M_MMAP_THRESHOLD, mapped_from_bytes);
    (void)mallopt(M_TRIM_THRESHOLD, kept_free_bytes);
    (void)mallopt(M_ARENA_MAX, heaps);
}

void give_back_free_memory() { (void)malloc_trim(0); }

}  // namespace qlmr
