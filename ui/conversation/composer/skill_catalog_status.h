#pragma once
// The line the skill search shows while the composer knows no usable skill:
// a load of the catalogue runs when the line comes on screen and again on
// every retry; meanwhile it shows a spinner, after a failed load the failure
// and a retry button, else the empty catalogue's text. A load that has been
// replaced (a retry, the line gone) changes nothing when it answers late, so
// the line always shows the answer of the load the user last asked for.
//
// Main-thread model: every member is called on the main executor given at
// construction; the load holds the status weakly.

#include <cstdint>
#include <functional>
#include <memory>

#include "support/task.h"
#include "support/task_handle.h"

namespace varn::ui::conversation {

class SkillCatalogStatus : public std::enable_shared_from_this<SkillCatalogStatus> {
 public:
  using Reload = std::function<support::Task<bool>()>;  // true: the catalogue was read
  enum class Shown { loading, failed, empty };

  static std::shared_ptr<SkillCatalogStatus> make(support::Executor main);

  // The line came on screen: a load with `reload` (none: the empty text).
  void appeared(Reload reload);
  // The line went away: a load under way is abandoned.
  void disappeared();
  // The retry button: one more attempt.
  void retry();

  Shown shown() const;
  std::int64_t attempt() const { return attempt_; }
  bool onScreen() const { return onScreen_; }

  // Told after every change of what the line shows.
  std::function<void()> onChange;

 private:
  explicit SkillCatalogStatus(support::Executor main) : main_(std::move(main)) {}
  void load();
  void changed();

  const support::Executor main_;
  Reload reload_;
  std::int64_t attempt_ = 0;
  std::uint64_t generation_ = 0;
  bool onScreen_ = false;
  bool loading_ = false;
  bool failed_ = false;
  support::TaskHandle<void> task_;
};

}  // namespace varn::ui::conversation
