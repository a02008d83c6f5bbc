#pragma once
// The one check, shared by every layer, of whether a text may be used as a new
// git branch name (short form, without "refs/heads/"), and the listing of one
// herdr terminal pane.

#include <string>
#include <string_view>

#include "domain/value_semantics.h"

namespace varn::domain {

namespace GitBranchNameRule {

// False for the empty name, "HEAD", a name beginning with "-" or ending with
// "/" or ".", control bytes, space, DEL, "~", "^", ":", "?", "*", "[", "\",
// a leading "." or "/", "//", "/.", "..", "@{", and a component ending in
// ".lock". Bytes of 128 and above are accepted anywhere.
bool isValidBranchName(std::string_view name);

}  // namespace GitBranchNameRule

struct HerdrPaneListing {
  std::string agentID;
  std::string title;
  std::string paneID;
  friend bool operator==(const HerdrPaneListing& a, const HerdrPaneListing& b) {
    return textEquals(a.agentID, b.agentID) && textEquals(a.title, b.title) && textEquals(a.paneID, b.paneID);
  }
};

}  // namespace varn::domain
