#include "support/task_handle.h"

namespace varn::support::detail {

// Most spawned tasks give no value: their start, with all of co_spawn's
// machinery, is generated here once.
template void startTask<void>(const Executor&, const std::shared_ptr<TaskState<void>>&, Task<void>);

}  // namespace varn::support::detail
