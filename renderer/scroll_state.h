#pragma once
// The scroll state of the transcript list that the timeline list model
// publishes beside its rows. The model decides it; the view only draws it.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace varn::renderer {

struct ScrollState {
  struct Anchored {
    std::string messageID;  // the row kept in place while content changes
    friend bool operator==(const Anchored&, const Anchored&) = default;
  };
  struct FollowBottom {
    friend bool operator==(const FollowBottom&, const FollowBottom&) = default;
  };
  using Mode = std::variant<Anchored, FollowBottom>;

  Mode mode;
  double anchoredOffset = 0;      // points kept with the anchored row
  double distanceFromBottom = 0;  // points from the visible bottom to the content's end
  std::int64_t newBelowCount = 0;  // new rows below the visible area
  bool nearTopEdge = false;        // close to the top of the loaded content

  // Every other field zero or false.
  explicit ScrollState(Mode mode) : mode(std::move(mode)) {}

  friend bool operator==(const ScrollState&, const ScrollState&) = default;
};

}  // namespace varn::renderer
