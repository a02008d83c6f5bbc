#include "connector/engine/creation_wake.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

#include "support/detail/pending_handler.h"

namespace varn::connector {

struct CreationWake::Waiter {
  enum class State { pending, parked, finished };
  State state = State::pending;
  support::detail::PendingHandler<void()> handler;  // while parked
};

support::Task<void> CreationWake::park(std::string eco, std::function<bool()> ready) {
  auto waiter = std::make_shared<Waiter>();
  const support::Uuid id = support::Uuid::random();
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  std::weak_ptr<CreationWake> weak = weak_from_this();
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        support::detail::PendingHandler<void()> pending(std::move(handler), executor);
        pending.onCancel([weak, eco, id, waiter] {
          if (auto self = weak.lock()) self->finish(eco, id, waiter);
        });
        std::unique_lock lock(mutex_);
        if (waiter->state == Waiter::State::finished) {
          lock.unlock();
          pending.complete();
          return;
        }
        waiter->state = Waiter::State::parked;
        waiter->handler = std::move(pending);
        waiters_[eco][id] = waiter;
        // Tested after registering, under the lock `wake` takes: a readiness
        // change between the caller's last sample and now is not missed.
        if (!ready || !ready()) return;
        waiter->state = Waiter::State::finished;
        support::detail::PendingHandler<void()> resume = std::move(waiter->handler);
        auto entry = waiters_.find(eco);
        if (entry != waiters_.end()) {
          entry->second.erase(id);
          if (entry->second.empty()) waiters_.erase(entry);
        }
        lock.unlock();
        if (resume) resume.complete();
      },
      boost::asio::use_awaitable);
}

void CreationWake::wake(const std::string& eco) {
  std::vector<support::detail::PendingHandler<void()>> resumes;
  {
    std::lock_guard lock(mutex_);
    auto entry = waiters_.find(eco);
    if (entry == waiters_.end()) return;
    for (auto& [id, waiter] : entry->second) {
      if (waiter->state == Waiter::State::parked) {
        waiter->state = Waiter::State::finished;
        if (waiter->handler) resumes.push_back(std::move(waiter->handler));
      }
    }
    waiters_.erase(entry);
  }
  for (auto& resume : resumes) resume.complete();
}

void CreationWake::finish(const std::string& eco, const support::Uuid& id, const std::shared_ptr<Waiter>& waiter) {
  support::detail::PendingHandler<void()> resume;
  {
    std::lock_guard lock(mutex_);
    if (waiter->state == Waiter::State::parked && waiter->handler) resume = std::move(waiter->handler);
    waiter->state = Waiter::State::finished;
    auto entry = waiters_.find(eco);
    if (entry != waiters_.end()) {
      entry->second.erase(id);
      if (entry->second.empty()) waiters_.erase(entry);
    }
  }
  if (resume) resume.complete();
}

std::size_t CreationWake::waiting(const std::string& eco) const {
  std::lock_guard lock(mutex_);
  auto entry = waiters_.find(eco);
  return entry == waiters_.end() ? 0 : entry->second.size();
}

}  // namespace varn::connector
