#include "ui/conversation/prose/prose_link_rules.h"

namespace varn::ui::conversation::ProseLinkRules {

std::vector<LinkStop> linkStops(const std::vector<Stretch>& stretches) {
  std::vector<LinkStop> stops;
  // The link the last stretch belonged to goes on while the next stretch
  // starts where it ended, with its destination.
  bool open = false;
  for (const Stretch& stretch : stretches) {
    if (stretch.length <= 0) continue;
    const bool link = !stretch.destination.empty();
    if (open && link && stretch.destination == stops.back().destination && stretch.start == stops.back().end) {
      stops.back().end = stretch.start + stretch.length;
      continue;
    }
    open = link && stretch.action != LinkAction::none;
    if (open) stops.push_back({stretch.start, stretch.start + stretch.length, stretch.destination, stretch.action});
  }
  return stops;
}

std::optional<std::size_t> entryStop(std::size_t count, bool forward) {
  if (count == 0) return std::nullopt;
  return forward ? 0 : count - 1;
}

LocalizedText accessibleName(const LinkStop& stop, const std::string& written) {
  // A link drawn with nothing of its source (marks only) reads as where it
  // goes.
  const std::string& text = written.empty() ? stop.destination : written;
  switch (stop.action) {
    case LinkAction::wholeCell:
      return {"prose.link.a11y_whole_cell", {}};
    case LinkAction::opensOutside:
      if (text != stop.destination) return {"prose.link.a11y_destination", {text, stop.destination}};
      break;
    case LinkAction::annotation:
    case LinkAction::none:
      break;
  }
  return {"prose.link.a11y", {text}};
}

}  // namespace varn::ui::conversation::ProseLinkRules
