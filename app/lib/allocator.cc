#include "lib/allocator.h"

#include <malloc.h>

namespace qlmr {

namespace {

// Blocks below this come from the heap and are reused; larger ones are mapped on their own.
constexpr int mapped_from_bytes = 32 << 20;  // the C library's highest threshold on 64-bit
// Free memory at the top of a heap beyond this goes back to the system.
constexpr int kept_free_bytes = 128 << 20;

}  // namespace

void keep_large_blocks_for_reuse() {
    // Either call failing leaves the default, which is slower but correct.
    (void)mallopt(M_MMAP_THRESHOLD, mapped_from_bytes);
    (void)mallopt(M_TRIM_THRESHOLD, kept_free_bytes);
}

void give_back_free_memory() { (void)malloc_trim(0); }

}  // namespace qlmr
