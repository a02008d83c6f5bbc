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
  // Measured only by a report that carries them.
  std::optional<std::map<std::string, std::vector<timeline::Rect>>> readable;
  std::set<std::string> estimated;  // rows that stand at an estimate, in part
  for (const QVariant& entry : frames) {
    const QVariantMap frame = entry.toMap();
    const std::string id = us(frame.value(QStringLiteral("id")).toString());
    const std::optional<timeline::Rect> rect = measuredRect(frame);
    if (id.empty() || !rect) continue;  // not a row's frame
    measured[id] = *rect;
    if (frame.value(QStringLiteral("estimated")).toBool()) estimated.insert(id);
    const auto prose = frame.find(QStringLiteral("readable"));
    if (prose == frame.end()) continue;
    if (!readable) readable.emplace();
    for (const QVariant& part : prose->toList()) {
      if (const std::optional<timeline::Rect> shown = measuredRect(part.toMap()); shown && !shown->isEmpty()) {
        (*readable)[id].push_back(*shown);
      }
    }
  }
  const bool sized = std::isfinite(viewportWidth) && std::isfinite(viewportHeight) && viewportWidth > 0 &&
                     viewportHeight > 0;
  const timeline::Rect viewport = sized ? timeline::Rect{0, 0, viewportWidth, viewportHeight, false} : timeline::Rect{};
  turnDiffs_->viewportIs(viewport);
  anchor_->framesMeasured(measured, std::move(readable), viewport, estimated);
  turnDiffs_->seek(measured);
}

QString TimelineViewModel::restoredRow() const {
  return anchor_->restoredRow() ? qs(*anchor_->restoredRow()) : QString();
}

void TimelineViewModel::retryTurnDiff(int index) {
  if (const std::optional<std::size_t> at = shown_->rowAt(index)) turnDiffs_->retry(rows_.row(*at));
}

QObject* TimelineViewModel::turnChanges(int index, QObject* holder) {
  const std::optional<std::size_t> at = shown_->rowAt(index);
  return at ? rowModels_->turnChanges(*at, holder) : nullptr;
}

}  // namespace varn::ui::conversation
