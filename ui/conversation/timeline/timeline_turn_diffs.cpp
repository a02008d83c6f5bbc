// The turns' changed files: the loader, the turns on screen it is handed,
// the source and the retry of a failed read.
#include "ui/conversation/timeline/timeline_turn_diffs.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "diff/turn_diff_loader.h"
#include "timeline/conversation_presentation_context.h"
#include "timeline/timeline_follow.h"
#include "timeline/timeline_rows.h"

namespace varn::ui::conversation {

TimelineTurnDiffs::TimelineTurnDiffs(Options options) : options_(std::move(options)) {
  if (!options_.rows || !options_.follow || !options_.refresh || !options_.later) {
    throw std::invalid_argument("TimelineTurnDiffs needs rows, the follow state, a refresh and a later");
  }
  std::optional<diff::TimelineTurnDiffSource> source = std::exchange(options_.source, std::nullopt);
  if (!options_.executors) {
    if (source) throw std::invalid_argument("TimelineTurnDiffs reads turn diffs only with executors to run them on");
    return;
  }
  diff::TurnDiffLoader::Hooks hooks;
  hooks.preserveAnchor = [this] {
    if (options_.context) options_.context->preserveAnchor();
  };
  hooks.cacheChanged = [this] {
    options_.rows->turnDiffCacheChanged();
    queueRowsRefresh();
  };
  loader_ = std::make_unique<diff::TurnDiffLoader>(options_.executors->main, options_.executors->background,
                                                   std::move(hooks));
  if (source) {
    options_.rows->setTurnDiff(source->identity, &loader_->cache());
    loader_->setSource(std::move(source));
  }
}

TimelineTurnDiffs::~TimelineTurnDiffs() = default;

void TimelineTurnDiffs::queueRowsRefresh() {
  // The loader tells this from inside its pass or its retry: the rows are
  // derived again once it has returned.
  if (rowsRefreshQueued_) return;
  rowsRefreshQueued_ = true;
  options_.later([this] {
    rowsRefreshQueued_ = false;
    options_.refresh();
  });
}

void TimelineTurnDiffs::setSource(std::optional<diff::TimelineTurnDiffSource> source) {
  if (!loader_) {
    if (source) throw std::invalid_argument("TimelineViewModel reads turn diffs only with tasks to run them on");
    return;
  }
  using Identity = diff::TimelineTurnDiffSource::Identity;
  const std::optional<Identity> identity = source ? std::optional(source->identity) : std::nullopt;
  const std::optional<Identity> before = loader_->source() ? std::optional(loader_->source()->identity) : std::nullopt;
  options_.rows->setTurnDiff(identity, &loader_->cache());
  loader_->setSource(std::move(source));
  if (identity == before) return;
  // The rows carry their turns' lookups only with a source: derived again
  // before the turns on screen are sought.
  options_.refresh();
  seek();
}

void TimelineTurnDiffs::seek() {
  static const std::map<std::string, timeline::Rect> kNoFrames;
  seek(options_.context ? options_.context->messageFrames() : kNoFrames);
}

void TimelineTurnDiffs::seek(const std::map<std::string, timeline::Rect>& frames) {
  if (!loader_) return;
  const auto& context = options_.context;
  const bool wanted = loader_->source() && options_.follow->tailShown() && (!context || context->isActive()) &&
                      !viewport_.isEmpty();
  if (!wanted) {
    if (!loader_->visible().empty()) loader_->setVisible({});
    return;
  }
  // Only rows with a frame can be on screen: those, in row order.
  const timeline::TimelineRows& rows = *options_.rows;
  std::vector<std::size_t> indices;
  indices.reserve(frames.size());
  for (const auto& [id, frame] : frames) {
    if (const std::optional<std::size_t> index = rows.indexOf(id)) indices.push_back(*index);
  }
  std::sort(indices.begin(), indices.end());
  std::vector<const timeline::TimelineRow*> measured;
  measured.reserve(indices.size());
  for (std::size_t index : indices) measured.push_back(&rows.row(index));
  loader_->setVisible(timeline::visibleTurnDiffLookups(measured, frames, viewport_));
}

void TimelineTurnDiffs::retry(const timeline::TimelineRow& row) {
  if (!loader_ || !row.showsTurnDiffRetry || !row.turnDiffLookup) return;
  const diff::TimelineTurnDiffLookup lookup = *row.turnDiffLookup;
  loader_->retry(lookup);
}

}  // namespace varn::ui::conversation
