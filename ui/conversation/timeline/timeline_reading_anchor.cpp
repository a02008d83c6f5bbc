// The reader's place across the rows' changes: owners and merges handed to
// the presentation context, the anchor's row brought back, a restored
// place held and followed.
#include "ui/conversation/timeline/timeline_reading_anchor.h"

#include <stdexcept>
#include <utility>

#include "timeline/conversation_presentation_context.h"
#include "timeline/timeline_list_model.h"
#include "timeline/timeline_rows.h"

namespace varn::ui::conversation {

TimelineReadingAnchor::TimelineReadingAnchor(Options options) : options_(std::move(options)) {
  if (!options_.model || !options_.rows || !options_.scrollToTop || !options_.scrollToEnd || !options_.changed ||
      !options_.later) {
    throw std::invalid_argument("TimelineReadingAnchor needs the model, rows, scrolls, changed and later");
  }
}

void TimelineReadingAnchor::rowsDerived() {
  const timeline::TimelineRows& rows = *options_.rows;
  if (const auto& context = options_.context;
      context && rows.ownersRevision() != ownersRevision_ && rows.displayOwners() != context->displayOwners()) {
    if (!context->pendingAnchor()) context->preserveAnchor();
    context->setDisplayOwners(rows.displayOwners());
  }
  ownersRevision_ = rows.ownersRevision();
}

void TimelineReadingAnchor::keep() {
  // A list inserting rows where the reader looks pushes the text down, and
  // the rows it makes above have heights it only estimated, so no offset
  // measured before holds: the anchor's row goes back to the top, and the
  // frames measured there give the context its correction to the old place.
  const auto& context = options_.context;
  if (!context || !context->pendingAnchor()) return;
  const std::string row = context->displayOwner(context->pendingAnchor()->id);
  if (!options_.rows->indexOf(row)) return;  // the anchor's row went with the change
  showRow(row);
}

void TimelineReadingAnchor::showRow(const std::string& row) {
  // The edge the anchor is measured from: its distance then runs through
  // what the viewport lays out.
  const auto& anchor = options_.context->pendingAnchor();
  options_.context->anchorRowShownAgain();
  if (anchor && anchor->edge == timeline::ReadingEdge::bottom) {
    options_.scrollToEnd(row);
  } else {
    options_.scrollToTop(row);
  }
}

void TimelineReadingAnchor::showAgainLater(const std::string& row) {
  // Asked from inside the list's frame report, which the scroll reports
  // again: it scrolls once the report has returned, once per turn.
  if (showAgainQueued_) return;
  showAgainQueued_ = true;
  options_.later([this, row] {
    showAgainQueued_ = false;
    const auto& context = options_.context;
    if (!restored_.held() || !context->pendingAnchor() || context->displayOwner(context->pendingAnchor()->id) != row) {
      return;
    }
    showRow(row);
  });
}

void TimelineReadingAnchor::restoreChanged() {
  const auto& context = options_.context;
  if (!context) return;
  const auto& restore = context->restore();
  const bool held = restore && restore->mode == session::ThreadReadingMode::history && restore->messageID &&
                    context->pendingAnchor();
  restored_.restored(held ? std::optional(context->displayOwner(context->pendingAnchor()->id)) : std::nullopt);
  options_.changed();
}

void TimelineReadingAnchor::framesMeasured(const std::map<std::string, timeline::Rect>& measured,
                                           std::optional<std::map<std::string, std::vector<timeline::Rect>>> readable,
                                           const timeline::Rect& viewport, const std::set<std::string>& estimated) {
  const auto& context = options_.context;
  if (!context) return;
  // The anchor is measured over the merges and owners the rows were
  // derived with.
  const timeline::TimelineListModel& model = *options_.model;
  if (model.identityMerges() != context->identityMerges()) {
    if (!context->pendingAnchor()) context->preserveAnchor();
    context->setIdentityMerges(model.identityMerges());
  }
  if (options_.rows->displayOwners() != context->displayOwners()) {
    if (!context->pendingAnchor()) context->preserveAnchor();
    context->setDisplayOwners(options_.rows->displayOwners());
  }
  if (readable) {
    context->update(measured, std::move(*readable), viewport, true);
  } else {
    context->update(measured, context->readableFrames(), viewport, false);
  }
  followRestored(measured, estimated);
}

// A restored place is corrected from its row's frame: a row the list has
// not made, or made before it took its size, or whose height changed since
// (an estimate become its real height), is brought to the viewport by the
// place's edge again, the place applied once more (RestoredPlace).
void TimelineReadingAnchor::followRestored(const std::map<std::string, timeline::Rect>& measured,
                                           const std::set<std::string>& estimated) {
  if (!restored_.held()) return;
  const auto& context = options_.context;
  const bool settled = restored_.settled();
  if (!context->pendingAnchor()) {
    restored_.released();  // another place took over (a jump, a manual layout)
  } else {
    const std::string row = context->displayOwner(context->pendingAnchor()->id);
    restored_.rowIs(row);
    const auto shown = measured.find(row);
    std::optional<RestoredPlace::Measure> measure;
    if (shown != measured.end() && !shown->second.isEmpty()) {
      measure = RestoredPlace::Measure{shown->second.height, estimated.contains(row)};
    }
    if (restored_.measured(measure, options_.rows->indexOf(row).has_value()) == RestoredPlace::Step::showAgain) {
      showAgainLater(row);
    }
  }
  if (settled != restored_.settled()) options_.changed();
}

void TimelineReadingAnchor::readerScrolled() {
  if (!restored_.held()) return;
  restored_.released();
  options_.changed();
}

}  // namespace varn::ui::conversation
