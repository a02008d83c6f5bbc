/*
 * Runs the catalogue load behind the skill search's line and turns its outcome into one of three
 * shown states. Coming on screen and retrying both go through load(), which takes a new generation
 * number; the coroutine compares that number before it writes, so only the latest load can report.
 */
#include "ui/conversation/composer/skill_catalog_status.h"

#include <exception>

namespace varn::ui::conversation {

std::shared_ptr<SkillCatalogStatus> SkillCatalogStatus::make(support::Executor main) {
  return std::shared_ptr<SkillCatalogStatus>(new SkillCatalogStatus(std::move(main)));
}

void SkillCatalogStatus::appeared(Reload reload) {
  reload_ = std::move(reload);
  onScreen_ = true;
  load();
}

void SkillCatalogStatus::disappeared() {
  onScreen_ = false;
  // Cancelling alone would not stop a reload that has already answered; the new generation makes
  // its result stale too.
  ++generation_;
  task_.cancel();
}

void SkillCatalogStatus::retry() {
  if (!onScreen_ || loading_) return;
  ++attempt_;
  load();
}

SkillCatalogStatus::Shown SkillCatalogStatus::shown() const {
  if (loading_) return Shown::loading;
  if (failed_) return Shown::failed;
  return Shown::empty;
}

void SkillCatalogStatus::load() {
  const std::uint64_t generation = ++generation_;
  task_.cancel();
  if (!reload_) {
    // With nothing to load the state falls to empty, and the owner is told only if a spinner or
    // failure was showing.
    const bool moved = loading_ || failed_;
    loading_ = false;
    failed_ = false;
    if (moved) changed();
    return;
  }
  loading_ = true;
  changed();
  const std::weak_ptr<SkillCatalogStatus> weak = weak_from_this();
  task_ = support::spawn(main_, [weak, generation, reload = reload_]() -> support::Task<void> {
    bool read = false;
    bool cancelled = false;
    try {
      read = co_await reload();
      co_await support::checkCancellation();
    } catch (const std::exception& e) {
      // A reload that throws failed: the line offers the retry.
      cancelled = support::isCancellation(e);
    }
    auto self = weak.lock();
    if (cancelled || !self || self->generation_ != generation) co_return;
    // A reload that returned false and one that threw both arrive here with `read` false.
    self->failed_ = !read;
    self->loading_ = false;
    self->changed();
  });
}

void SkillCatalogStatus::changed() {
  if (onChange) onChange();
}

}  // namespace varn::ui::conversation
