// The timeline's measured frames and its turn diffs: the rows' frames a
// layout pass reports, which the presentation context measures the reading
// anchor from (a restored place corrected from its row's frame) and which
// pick the turns on screen whose changed files are read; the source of those
// reads, the retry of a failed one and the changes card of a turn.
#include "ui/conversation/timeline/timeline_view_model.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QMetaObject>
#include <QPointer>
#include <QVariantMap>

#include "timeline/conversation_presentation_context.h"
#include "ui/conversation/diff/turn_changes_card_model.h"
#include "ui/conversation/timeline/timeline_row_models.h"
#include "ui/theme/qt_text.h"

namespace varn::ui::conversation {

void TimelineViewModel::queueReanchor(const std::string& row) {
  // Asked from inside the list's frame report, which the scroll reports
  // again: it scrolls once the report has returned, once per turn.
  if (reanchorQueued_) return;
  reanchorQueued_ = true;
  const QPointer<TimelineViewModel> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, row] {
        if (!self) return;
        self->reanchorQueued_ = false;
        const auto& context = self->options_.context;
        if (!self->restored_.held() || !context->pendingAnchor() ||
            context->displayOwner(context->pendingAnchor()->id) != row) {
          return;
        }
        self->showAnchorRow(row);
      },
      Qt::QueuedConnection);
}

void TimelineViewModel::setTurnDiffSource(std::optional<diff::TimelineTurnDiffSource> source) {
  turnDiffs_->setSource(std::move(source));
}

namespace {

// A measured rectangle; none for one that is not (a missing or unmeasured
// side).
std::optional<timeline::Rect> measuredRect(const QVariantMap& frame) {
  const double values[] = {frame.value(QStringLiteral("x")).toDouble(), frame.value(QStringLiteral("y")).toDouble(),
                           frame.value(QStringLiteral("width")).toDouble(),
                           frame.value(QStringLiteral("height")).toDouble()};
  if (!std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v); })) return std::nullopt;
  return timeline::Rect{values[0], values[1], values[2], values[3], false};
}

}  // namespace

void TimelineViewModel::reportRowFrames(const QVariantList& frames, double viewportWidth, double viewportHeight) {
  std::map<std::string, timeline::Rect> measured;
  std::map<std::string, std::vector<timeline::Rect>> readable;
  std::set<std::string> estimated;  // rows that stand at an estimate, in part
  bool readableMeasured = false;
  for (const QVariant& entry : frames) {
    const QVariantMap frame = entry.toMap();
    const std::string id = us(frame.value(QStringLiteral("id")).toString());
    const std::optional<timeline::Rect> rect = measuredRect(frame);
    if (id.empty() || !rect) continue;  // not a row's frame
    measured[id] = *rect;
    if (frame.value(QStringLiteral("estimated")).toBool()) estimated.insert(id);
    const auto prose = frame.find(QStringLiteral("readable"));
    if (prose == frame.end()) continue;
    readableMeasured = true;
    for (const QVariant& part : prose->toList()) {
      if (const std::optional<timeline::Rect> shown = measuredRect(part.toMap()); shown && !shown->isEmpty()) {
        readable[id].push_back(*shown);
      }
    }
  }
  const bool sized = std::isfinite(viewportWidth) && std::isfinite(viewportHeight) && viewportWidth > 0 &&
                     viewportHeight > 0;
  const timeline::Rect viewport = sized ? timeline::Rect{0, 0, viewportWidth, viewportHeight, false} : timeline::Rect{};
  turnDiffs_->viewportIs(viewport);
  if (const auto& context = options_.context) {
    // The anchor is measured over the merges and owners the rows were
    // derived with.
    if (options_.model->identityMerges() != context->identityMerges()) {
      if (!context->pendingAnchor()) context->preserveAnchor();
      context->setIdentityMerges(options_.model->identityMerges());
    }
    if (rows_.displayOwners() != context->displayOwners()) {
      if (!context->pendingAnchor()) context->preserveAnchor();
      context->setDisplayOwners(rows_.displayOwners());
    }
    if (readableMeasured) {
      context->update(measured, std::move(readable), viewport, true);
    } else {
      context->update(measured, context->readableFrames(), viewport, false);
    }
    followRestoredPlace(measured, estimated);
  }
  turnDiffs_->seek(measured);
}

QString TimelineViewModel::restoredRow() const { return restored_.row() ? qs(*restored_.row()) : QString(); }

void TimelineViewModel::holdRestoredPlace() {
  const auto& context = options_.context;
  const auto& restore = context->restore();
  const bool held = restore && restore->mode == session::ThreadReadingMode::history && restore->messageID &&
                    context->pendingAnchor();
  restored_.restored(held ? std::optional(context->displayOwner(context->pendingAnchor()->id)) : std::nullopt);
  Q_EMIT followChanged();
}

// A restored place is corrected from its row's frame: a row the list has
// not made, or made before it took its size, or whose height changed since
// (an estimate become its real height), is brought to the viewport by the
// place's edge again, the place applied once more (RestoredPlace).
void TimelineViewModel::followRestoredPlace(const std::map<std::string, timeline::Rect>& measured,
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
    if (restored_.measured(measure, rows_.indexOf(row).has_value()) == RestoredPlace::Step::showAgain) {
      queueReanchor(row);
    }
  }
  if (settled != restored_.settled()) Q_EMIT followChanged();
}

void TimelineViewModel::retryTurnDiff(int index) {
  if (const std::optional<std::size_t> at = rowAt(index)) turnDiffs_->retry(rows_.row(*at));
}

QObject* TimelineViewModel::turnChanges(int index, QObject* holder) {
  const std::optional<std::size_t> at = rowAt(index);
  return at ? rowModels_->turnChanges(*at, holder) : nullptr;
}

}  // namespace varn::ui::conversation
