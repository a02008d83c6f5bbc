#pragma once
// How the geometry that many rows report is combined on its way up to the
// timeline view: each kind of report has a default (what the view reads when
// no row reports) and a reduction that folds a later row's value into what
// was gathered so far. Values only.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "timeline/timeline_geometry.h"

namespace varn::timeline {

// The frame of each row, by its message id: a later row's frame for an id
// replaces the one gathered.
struct TimelineMessageFrames {
  using Value = std::map<std::string, Rect>;
  static Value defaultValue() { return {}; }
  static void reduce(Value& value, const Value& next) {
    for (const auto& [id, frame] : next) value.insert_or_assign(id, frame);
  }
};

// The frames of each message's drawn nodes, by its message id: a later row's
// frames for an id follow the ones gathered.
struct TimelineReadableFrames {
  using Value = std::map<std::string, std::vector<Rect>>;
  static Value defaultValue() { return {}; }
  static void reduce(Value& value, const Value& next) {
    for (const auto& [id, frames] : next) {
      std::vector<Rect>& gathered = value[id];
      gathered.insert(gathered.end(), frames.begin(), frames.end());
    }
  }
};

// The height of the revealed content, in points: the largest reported.
struct TimelineRevealedContentHeight {
  using Value = double;
  static Value defaultValue() { return 0.0; }
  static void reduce(Value& value, Value next) { value = std::max(value, next); }
};

}  // namespace varn::timeline
