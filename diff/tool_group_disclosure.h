#pragma once
// Two small view states of the file-edit card, kept by its hosts: the open
// state of one group of tool calls, which the timeline list model stores per
// message so that it survives the card being rebuilt or scrolled away, and the
// gate by which the timeline suspends following its tail while the user reads.

#include <set>
#include <string>

namespace varn::diff {

struct ToolGroupDisclosure {
  bool isExpanded = false;         // the group shows its calls
  std::set<std::string> openCallIDs;  // the calls whose own card is open
  // Equal when both fields are equal. The default value (collapsed, nothing
  // open) is what a group that was never stored shows.
  friend bool operator==(const ToolGroupDisclosure&, const ToolGroupDisclosure&) = default;
};

struct FollowGate {
  bool suspended = false;  // following is suspended because the user left the tail
  friend bool operator==(const FollowGate&, const FollowGate&) = default;
};

}  // namespace varn::diff
