#pragma once
// How a sanitized program that draws Qt Quick views records the stacks of
// its allocations: with the full unwinder (Qt and the system libraries have
// no frame pointers), so that the suppressions of Qt's process-long caches
// (cmake/lsan_qt.supp) find their frames, and only as deep as those frames
// lie. Unwinding every allocation 30 frames deep (the default) was most of
// such a program's time.
//
// Appended to ASAN_OPTIONS of a host the test starts, or returned by a test
// program's __asan_default_options.

namespace varn::ui::testing {

inline constexpr char kQtLeakUnwinding[] = "fast_unwind_on_malloc=0:malloc_context_size=8";

}  // namespace varn::ui::testing
