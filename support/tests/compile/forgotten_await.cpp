// Must not compile: a task made and never awaited is a forgotten `co_await`.
// `Task` is Asio's awaitable, which is [[nodiscard]]; the build treats the
// warning as an error. CTest compiles this file and expects the diagnostic.

#include "support/task.h"

namespace forgotten_await {

varn::support::Task<int> answer() { co_return 42; }

varn::support::Task<void> caller() {
  answer();
  co_return;
}

}  // namespace forgotten_await
