// How the process's allocator treats large blocks. A chat turn or a long run builds buffers of
// megabytes (a request carries the text of every document in scope), and by default the C
// library hands such blocks back to the system when they are freed; the next turn then pays a
// page fault for every page it writes anew, which on a virtual machine is most of the turn's
// time. Once called, freed memory up to a bound stays with the process for the next buffer, in
// a few heaps shared by all threads.
//
// Callers: the two programs' start, before any thread is started.
#pragma once

namespace qlmr {

void keep_large_blocks_for_reuse();

// Hands the free memory of every heap back to the system, the bound above notwithstanding:
// for work that frees far more than a turn reuses (the document view's page pictures). Any
// thread, at any time; it costs a walk over the free lists.
void give_back_free_memory();

}  // namespace qlmr
