#pragma once
// How a sanitized program that draws Qt Quick views records the stacks of
// its allocations: with the full unwinder (Qt and the system libraries have
// no frame pointers), so that the suppressions of Qt's process-long caches
// (cmake/lsan_qt.supp) find their frames, and only as deep as those frames
// lie. Unwinding every allocation 30 frames deep (the default) was most of
// such a program's time.
//
// Given to the one views host walk that keeps this pace (the older
// history's). The views host frees those caches as it closes a screen
// (ui/testing/views_host.cpp), and a glyph provider's images go with it, so
// the other hosts the tests start and the window tests of ui/conversation
// record their stacks with the frame pointers, as every other program does.

namespace varn::ui::testing {

inline constexpr char kQtLeakUnwinding[] = "fast_unwind_on_malloc=0:malloc_context_size=8";

}  // namespace varn::ui::testing
