#include "support/detail/pending_handler.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace varn::support::detail {

namespace {

// How many registries have gone: a registry a thread found before is still
// its context's while this has not changed (a context made later at the
// same address has another).
std::atomic<std::uint64_t> registriesGone{0};

// The registry's lock: every wait takes it twice, for a few pointer writes,
// where a mutex costs several times the instructions.
class SpinLock {
 public:
  void lock() noexcept {
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace

// The waiters parked on one execution context, released when it shuts down:
// the service's shutdown runs before those of the context's scheduler and
// reactor (a context shuts its newest services down first), so what a
// released handler posts or closes still reaches them, and they destroy it.
class WaiterRegistry final : public boost::asio::execution_context::service {
 public:
  using key_type = WaiterRegistry;
  static boost::asio::execution_context::id id;

  explicit WaiterRegistry(boost::asio::execution_context& context) : service(context) {}
  // Also those parked after the shutdown, if any: none outlives the context.
  ~WaiterRegistry() override {
    releaseAll();
    registriesGone.fetch_add(1, std::memory_order_acq_rel);
  }

  // The registry of `context`, found through the context's services once per
  // thread and context (a lookup there takes the context's lock).
  static WaiterRegistry& of(boost::asio::execution_context& context) {
    struct Found {
      boost::asio::execution_context* context = nullptr;
      WaiterRegistry* registry = nullptr;
      std::uint64_t gone = 0;
    };
    thread_local Found found;
    const std::uint64_t gone = registriesGone.load(std::memory_order_acquire);
    if (found.context != &context || found.gone != gone) {
      found = Found{&context, &boost::asio::use_service<WaiterRegistry>(context), gone};
    }
    return *found.registry;
  }

  void add(ParkedWaiter& waiter) {
    std::lock_guard guard(lock_);
    waiter.previous_ = nullptr;
    waiter.next_ = first_;
    if (first_) first_->previous_ = &waiter;
    first_ = &waiter;
    waiter.registry_.store(this, std::memory_order_relaxed);
  }

  bool remove(ParkedWaiter& waiter) noexcept {
    std::lock_guard guard(lock_);
    if (waiter.registry_.load(std::memory_order_relaxed) != this) return !waiter.released_;
    unlinkLocked(waiter);
    return true;
  }

 private:
  void shutdown() override { releaseAll(); }

  void unlinkLocked(ParkedWaiter& waiter) noexcept {
    if (waiter.previous_) {
      waiter.previous_->next_ = waiter.next_;
    } else {
      first_ = waiter.next_;
    }
    if (waiter.next_) waiter.next_->previous_ = waiter.previous_;
    waiter.previous_ = nullptr;
    waiter.next_ = nullptr;
    waiter.registry_.store(nullptr, std::memory_order_release);
  }

  // One waiter at a time, each destroyed outside the lock: destroying a
  // handler destroys frames, which may complete, park or drop other waiters.
  void releaseAll() {
    for (;;) {
      std::unique_ptr<ParkedWaiter::Released> released;
      {
        std::lock_guard guard(lock_);
        if (!first_) return;
        ParkedWaiter& waiter = *first_;
        released = waiter.release();
        waiter.released_ = true;
        unlinkLocked(waiter);
      }
    }
  }

  SpinLock lock_;  // guards the list and every listed waiter's links
  ParkedWaiter* first_ = nullptr;
};

boost::asio::execution_context::id WaiterRegistry::id;

void ParkedWaiter::park(const boost::asio::any_io_executor& executor) {
  if (!executor) return;
  boost::asio::execution_context& context = boost::asio::query(executor, boost::asio::execution::context);
  WaiterRegistry::of(context).add(*this);
}

bool ParkedWaiter::unpark() noexcept {
  WaiterRegistry* registry = registry_.load(std::memory_order_acquire);
  if (!registry) return !released_;
  return registry->remove(*this);
}

}  // namespace varn::support::detail
