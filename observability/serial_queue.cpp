/*
 * Runs posted items on one worker thread that shares a mutex-guarded state with the queue. The
 * worker holds its own reference to that state, so after a detach it can still finish its loop
 * once the queue object is gone.
 */
#include "observability/serial_queue.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace varn::observability {

struct SerialQueue::State {
  std::mutex mutex;
  std::condition_variable wake;
  // Guarded by mutex.
  std::deque<std::function<void()>> items;
  bool stopping = false;
  bool discardRemaining = false;
};

namespace {

void runWorker(const std::shared_ptr<SerialQueue::State>& state) {
  while (true) {
    std::function<void()> item;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return !state->items.empty() || state->stopping; });
      // `stopping` alone does not end the loop while items remain; they are run first, unless the
      // discard flag is set.
      if (state->discardRemaining || state->items.empty()) return;
      item = std::move(state->items.front());
      state->items.pop_front();
    }
    // Runs with the mutex released, so the item may itself post to the queue or destroy it without
    // deadlock.
    item();
  }
}

}  // namespace

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>()) {
  worker_ = std::thread([state = state_] { runWorker(state); });
  label.resize(std::min<std::size_t>(label.size(), 15));
  pthread_setname_np(worker_.native_handle(), label.c_str());
}

SerialQueue::~SerialQueue() {
  const bool onWorker = isCurrent();
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->discardRemaining = onWorker;
  }
  state_->wake.notify_all();
  if (onWorker) {
    worker_.detach();
  } else {
    worker_.join();
  }
}

void SerialQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(state_->mutex);
    state_->items.push_back(std::move(work));
  }
  state_->wake.notify_one();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

}  // namespace varn::observability
