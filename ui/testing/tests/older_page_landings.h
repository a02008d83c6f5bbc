#pragma once
// What the views host's motion trace tells of the older pages that landed
// (ui/testing/older_page_trace.h), for the window tests and the walks that
// check the reader's text stood still as each came in.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "observability/automation/ui_motion_trace.h"

namespace older_page_landings {

// By page: the reader's topmost row as the page was about to go in, then
// its frames.
using Landings = std::map<int, std::vector<varn::observability::UIMotionTraceEvent>>;

inline Landings landingsOf(const std::vector<varn::observability::UIMotionTraceEvent>& events) {
  Landings pages;
  for (const auto& event : events) {
    if (event.kind != "olderPage" || !event.properties || !event.properties->contains("page")) continue;
    pages[static_cast<int>(event.properties->at("page"))].push_back(event);
  }
  return pages;
}

// Each page's row stood within a point of where it stood before the page,
// in every frame drawn after it until it came to rest.
inline void expectEachPageKeptTheText(const Landings& landed) {
  for (const auto& [page, events] : landed) {
    SCOPED_TRACE("page " + std::to_string(page));
    ASSERT_GE(events.size(), 2u) << "no frame drawn after the page";
    const auto& before = events.front();
    ASSERT_EQ(before.state, "before");
    ASSERT_TRUE(before.frame);
    ASSERT_TRUE(events.back().settled) << "the row never stood still";
    for (std::size_t i = 1; i < events.size(); ++i) {
      ASSERT_TRUE(events[i].frame) << *before.role << " left the screen in frame " << i;
      EXPECT_NEAR(events[i].frame->y, before.frame->y, 1.0) << *before.role << " in frame " << i;
    }
  }
}

}  // namespace older_page_landings
