#include "support/task.h"
#include "support/async_stream.h"
#include "support/detail/strand_types.h"
#include "support/task_strand.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

namespace varn::support {

bool isCancellation(const std::exception& error) noexcept {
  const auto* system = dynamic_cast<const boost::system::system_error*>(&error);
  return system != nullptr && system->code() == boost::asio::error::operation_aborted;
}

bool isCancellation(const std::exception_ptr& error) noexcept {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return isCancellation(e);
  } catch (...) {
    return false;
  }
}

void throwCancellation() {
  throw boost::system::system_error(boost::asio::error::operation_aborted);
}

std::exception_ptr cancellationError() {
  return std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted));
}

bool isCancelled(const boost::asio::cancellation_state& state) noexcept {
  return state.cancelled() != boost::asio::cancellation_type::none;
}

Task<void> checkCancellation() {
  // With Asio's default the co_await of this task already throws in a
  // cancelled task; the check below serves tasks that turned that off.
  const bool cancelled = isCancelled(co_await cancellationState);
  if (cancelled) throwCancellation();
}

Executor taskStrand(const Executor& base) {
  if (const auto* io = base.target<boost::asio::io_context::executor_type>()) return boost::asio::make_strand(*io);
  return boost::asio::make_strand(base);
}

std::optional<Executor> strandBase(const Executor& executor) {
  if (const auto* io = executor.target<detail::IoStrand>()) return io->get_inner_executor();
  if (const auto* any = executor.target<detail::AnyStrand>()) return any->get_inner_executor();
  return std::nullopt;
}

namespace detail {

void dispatchStreamResumption(const Executor& executor, StreamResumption resumption) {
  // Through the strand's own type: the resumption becomes the strand's
  // operation as it is (dispatched through Executor, it is first wrapped in
  // a type-erased function, a block of another size than the thread's
  // recycled ones, and the executor is converted twice on the way). A
  // waiter's executor is the strand as PendingHandler keeps it: its work held.
  if (const auto* strand = executor.target<TrackedIoStrand>()) {
    strand->execute(std::move(resumption));  // possibly blocking: in place when it can
    return;
  }
  boost::asio::dispatch(executor, std::move(resumption));
}

void postStreamResumption(const Executor& executor, StreamResumption resumption) {
  boost::asio::post(executor, std::move(resumption));
}

}  // namespace detail

}  // namespace varn::support
