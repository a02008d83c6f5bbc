#pragma once
// A serial work queue: one worker thread runs posted work items one at a time,
// in the order they were posted. The file sink and the audit log do all their
// file work on one of these, so callers never wait on the disk.
//
// `post` may be called from any thread, also from a work item. Destruction runs
// every item already posted, then joins the worker. When the last owner lets go
// of the queue from inside one of its own work items, the worker cannot be
// joined: it is detached and the items still waiting are dropped.

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace varn::observability {

class SerialQueue {
 public:
  // `label` names the worker thread (cut to the 15 characters Linux keeps).
  explicit SerialQueue(std::string label);
  ~SerialQueue();

  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> work);

  // Whether the calling thread is this queue's worker.
  bool isCurrent() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace varn::observability
