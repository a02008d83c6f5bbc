/*
 * Runs keyed background works under separate limits for ordinary and control tasks. Starts, stops
 * and counts are serialised on the state's strand, so the duplicate check, the limit check and the
 * new entry form one step. The work itself runs on the given executor; its end is posted back to
 * the strand, where the entry leaves the map and frees its place.
 */
#include "connector/mailbox/http_action_tasks.h"

#include <cstdint>
#include <map>
#include <set>

#include "support/actor.h"
#include "support/task_handle.h"

namespace varn::connector {

class HTTPActionTasks::State : public support::Actor, public std::enable_shared_from_this<HTTPActionTasks::State> {
 public:
  State(const support::Executor& executor, std::size_t capacity)
      : Actor(executor), workExecutor_(executor), capacity_(capacity) {}

  support::Task<bool> start(std::string key, bool interactive, bool control, Work work) {
    return onStrandSync([this, key = std::move(key), interactive, control, work = std::move(work)]() mutable {
      return startOnStrand(std::move(key), interactive, control, std::move(work));
    });
  }

  support::Task<void> stop() {
    return onStrandSync([this] {
      // Set in the same strand step as the cancels, so no start slips in after them. Entries stay
      // in the map until their works end, so `running` still counts a cancelled work that has not
      // returned.
      stopped_ = true;
      for (auto& [key, entry] : tasks_) entry.handle.cancel();
    });
  }

  support::Task<std::size_t> running() {
    return onStrandSync([this] { return tasks_.size(); });
  }

 private:
  struct Entry {
    std::uint64_t id = 0;
    support::TaskHandle<void> handle;
  };

  bool startOnStrand(std::string key, bool interactive, bool control, Work work) {
    if (stopped_ || tasks_.contains(key)) return false;
    if (control) {
      if (controlKeys_.size() >= maximumControlTasks) return false;
    } else {
      // Control tasks share the map, so they are subtracted first. With capacity 4, four ordinary
      // and two control tasks give 6 - 2 = 4: an ordinary start is refused, while an interactive
      // one is admitted until the difference reaches 6.
      const std::size_t limit = capacity_ + (interactive ? interactiveAllowance : 0);
      if (tasks_.size() - controlKeys_.size() >= limit) return false;
    }
    const std::uint64_t id = ++lastID_;
    auto self = shared_from_this();
    // The work runs off the strand; only its removal comes back onto it.
    auto handle = support::spawn(workExecutor_, [self, key, id, work = std::move(work)]() -> support::Task<void> {
      try {
        co_await work();
      } catch (...) {
        // A work reports its own outcome; its failure or cancellation ends it.
      }
      // Reached after a throw too, since the catch above swallows it; otherwise the key would stay
      // taken. The post cannot run before the entry is stored below, because the start still
      // occupies the strand.
      self->post([self, key, id] { self->finished(key, id); });
    });
    if (control) controlKeys_.insert(key);
    tasks_.emplace(std::move(key), Entry{id, std::move(handle)});
    return true;
  }

  void finished(const std::string& key, std::uint64_t id) {
    const auto it = tasks_.find(key);
    if (it == tasks_.end() || it->second.id != id) return;
    tasks_.erase(it);
    controlKeys_.erase(key);
  }

  support::Executor workExecutor_;
  std::size_t capacity_;
  std::map<std::string, Entry> tasks_;  // strand only, like everything below
  std::set<std::string> controlKeys_;
  bool stopped_ = false;
  std::uint64_t lastID_ = 0;
};

HTTPActionTasks::HTTPActionTasks(const support::Executor& executor, std::size_t capacity)
    : capacity_(capacity), state_(std::make_shared<State>(executor, capacity)) {}

HTTPActionTasks::~HTTPActionTasks() = default;

support::Task<bool> HTTPActionTasks::start(std::string key, bool interactive, bool control, Work work) {
  return state_->start(std::move(key), interactive, control, std::move(work));
}

support::Task<void> HTTPActionTasks::stop() { return state_->stop(); }

support::Task<std::size_t> HTTPActionTasks::running() { return state_->running(); }

}  // namespace varn::connector
