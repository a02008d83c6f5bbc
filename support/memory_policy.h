#pragma once
// How the program's allocator gives memory back. glibc maps a block of its
// own, given back once freed, for each allocation from a size on, and
// raises that size to the largest such block freed so far (up to 32 MiB):
// once a text of megabytes has come and gone, every smaller block is cut
// from the heap of the thread that asks for it and stays there when freed,
// each thread's heap apart. A program whose texts can run to megabytes (a
// reply of tables, a page of history) fixes the size instead, so that
// blocks from 256 KiB on are always mapped and given back. Call it first
// thing in `main`; it does nothing where the C library is not glibc.

namespace varn::support {

void giveLargeBlocksBack();

}  // namespace varn::support
