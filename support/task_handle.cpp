/*
 * Hands a task's run to co_spawn, tied to its cancellation slot, and instantiates the void run.
 */
#include "support/task_handle.h"

namespace varn::support::detail {

void startTask(const Executor& executor, boost::asio::cancellation_slot slot, std::shared_ptr<const void> state,
               Task<void> run) {
  // Must stay alive across co_spawn: a run entered inline sees spawnDepth above zero and posts
  // before its body.
  const SpawnScope inside;
  boost::asio::co_spawn(executor, std::move(run), boost::asio::bind_cancellation_slot(slot, KeepTaskState{std::move(state)}));
}

template Task<void> runTask<void>(std::shared_ptr<TaskState<void>>, HeldFactory<void>);

}  // namespace varn::support::detail
