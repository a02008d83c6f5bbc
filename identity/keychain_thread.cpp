/*
 * Runs one thread that serves two queues: handlers posted to an io_context, and a mutex-guarded
 * deque from which it takes one item at a time once the ready handlers have run. The executor for
 * the deque wraps each function in a LaneWork, pushes it and then posts an empty handler, so that
 * a sleeping loop wakes and looks again. The free functions at the end hand out the executors of
 * one process-wide instance or forward to the keychain's own calls.
 */
#include "identity/keychain_thread.h"

#include "identity/keychain_items.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace varn::identity {

// The second lane's work: moved in, run once.
struct LaneWork {
  virtual ~LaneWork() = default;
  virtual void run() = 0;
};

struct TwoLaneThread::State {
  boost::asio::io_context context;  // the first lane, and the thread's wake-ups
  // Without this guard, poll() on an idle context would mark it stopped, and run() would return
  // before any work came.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard{context.get_executor()};
  std::mutex mutex;
  std::deque<std::unique_ptr<LaneWork>> second;  // guarded by mutex
  std::thread thread;

  void push(std::unique_ptr<LaneWork> work) {
    {
      const std::lock_guard lock(mutex);
      second.push_back(std::move(work));
    }
    // After the push: a thread about to sleep in run_one wakes for it.
    boost::asio::post(context, [] {});
  }

  // Null when the lane is empty. The item leaves the queue under the lock but runs after it is
  // released, so running work may itself push more.
  std::unique_ptr<LaneWork> take() {
    const std::lock_guard lock(mutex);
    if (second.empty()) return nullptr;
    std::unique_ptr<LaneWork> work = std::move(second.front());
    second.pop_front();
    return work;
  }

  void run() {
    while (true) {
      context.poll();  // every first-lane handler that is ready
      // Checked before take(), so that after a stop no further second-lane item begins.
      if (context.stopped()) return;
      if (std::unique_ptr<LaneWork> work = take()) {
        work->run();
        // Back to poll() rather than to the next item: a first-lane handler posted during this
        // work goes ahead of the rest of the deque.
        continue;
      }
      // A push between take() and this line is not missed: its empty handler is already queued, so
      // run_one returns at once.
      context.run_one();  // sleeps until either lane has work
    }
  }
};

namespace {

// The second lane as an executor: its work waits in the lane's queue.
class SecondLane {
 public:
  // The pointer is borrowed, so the executor must not be used after its TwoLaneThread is gone.
  explicit SecondLane(TwoLaneThread::State* state) noexcept : state_(state) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept { return state_->context; }
  // Work is only ever queued, never run inside execute(), so requiring `never` changes nothing and
  // returns the same executor.
  static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }
  SecondLane require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <class F>
  void execute(F f) const {
    struct Work final : LaneWork {
      explicit Work(F&& body) : f(std::move(body)) {}
      void run() override { std::move(f)(); }
      F f;
    };
    state_->push(std::make_unique<Work>(std::move(f)));
  }

  friend bool operator==(const SecondLane& a, const SecondLane& b) noexcept { return a.state_ == b.state_; }
  friend bool operator!=(const SecondLane& a, const SecondLane& b) noexcept { return a.state_ != b.state_; }

 private:
  TwoLaneThread::State* state_;
};

}  // namespace

TwoLaneThread::TwoLaneThread() : state_(std::make_shared<State>()) {
  // The thread gets a plain pointer; the join in the destructor keeps the state alive for as long
  // as run() uses it.
  State* state = state_.get();
  state_->thread = std::thread([state] { state->run(); });
}

TwoLaneThread::~TwoLaneThread() {
  state_->guard.reset();
  state_->context.stop();
  // Waits for the handler or item under way to end, so the destructor can take as long as that
  // does.
  state_->thread.join();
}

support::Executor TwoLaneThread::first() const { return state_->context.get_executor(); }

support::Executor TwoLaneThread::second() const { return SecondLane(state_.get()); }

namespace {

TwoLaneThread& keychainThread() {
  // The first caller of either lane starts the thread; initialisation of a local static is safe
  // when several threads arrive together.
  static TwoLaneThread keychain;
  return keychain;
}

}  // namespace

support::Executor keychainExecutor() { return keychainThread().first(); }

support::Executor keychainReadingExecutor() { return keychainThread().second(); }

void stopWaitingForKeyring() { keychain::stopWaiting(); }

void askKeyringAgain() { keychain::askAgain(); }

KeyringActivity keyringActivity() {
  const keychain::Activity now = keychain::activity();
  return KeyringActivity{now.calling, now.prompting, now.since};
}

}  // namespace varn::identity
