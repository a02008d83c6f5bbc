#pragma once
// Reads a stream's items one ahead in a task of its own, inside the library.
//
// A reader that parses a frame in several reads must not be cancelled half-way
// (the rest of the frame would be read as the next one). The prefetcher runs
// the reads in its own task and hands whole items over, so a consumer that is
// cancelled while it waits loses nothing. It holds at most one item ready.
// After the last item (`isLast`), every further next() returns that item
// again.
//
// Threading: on one executor (the endpoint's strand). stop() cancels the
// reading task; so does destroying the prefetcher.

#include <functional>
#include <memory>
#include <optional>

#include "peer-transport/wakeup.h"
#include "support/task_handle.h"

namespace varn::peer_transport {

template <class Item>
class Prefetcher {
 public:
  using ReadOne = std::function<support::Task<Item>()>;
  using IsLast = std::function<bool(const Item&)>;

  Prefetcher(support::Executor executor, ReadOne read, IsLast isLast)
      : executor_(std::move(executor)), read_(std::move(read)), isLast_(std::move(isLast)),
        state_(std::make_shared<State>()) {}
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;

  // The next item; cancellation-safe.
  support::Task<Item> next() {
    start();
    auto state = state_;
    for (;;) {
      if (state->ready) {
        Item item = std::move(*state->ready);
        state->ready.reset();
        state->changed.notify();
        if (isLast_(item)) state->last = item;
        co_return item;
      }
      if (state->last) co_return *state->last;
      const std::uint64_t seen = state->changed.version();
      co_await state->changed.changed(seen);
    }
  }

  void stop() { task_.cancel(); }

 private:
  struct State {
    std::optional<Item> ready;
    std::optional<Item> last;
    Wakeup changed;
  };

  void start() {
    if (started_) return;
    started_ = true;
    task_ = support::ScopedTask<void>(support::spawn(
        executor_, [state = state_, read = read_, isLast = isLast_]() -> support::Task<void> {
          for (;;) {
            while (state->ready) {
              const std::uint64_t seen = state->changed.version();
              co_await state->changed.changed(seen);
            }
            Item item = co_await read();
            const bool last = isLast(item);
            state->ready = std::move(item);
            state->changed.notify();
            if (last) co_return;
          }
        }));
  }

  support::Executor executor_;
  ReadOne read_;
  IsLast isLast_;
  std::shared_ptr<State> state_;
  bool started_ = false;
  support::ScopedTask<void> task_;
};

}  // namespace varn::peer_transport
