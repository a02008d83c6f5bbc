#pragma once
// The concrete types behind the strands `taskStrand` makes, for the few
// sources that reach a strand through its own type rather than through
// Executor (support/task_strand.h says which kinds there are). Only source
// files include this: it pulls in Asio's strand and io_context.

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>

#include <type_traits>
#include <utility>

#include "support/task.h"

namespace varn::support::detail {

// A strand over the io_context's own executor, and one over any other.
using IoStrand = boost::asio::strand<boost::asio::io_context::executor_type>;
using AnyStrand = boost::asio::strand<Executor>;
// The first as a waiting task's handler keeps its executor: its work held.
using TrackedIoStrand = std::decay_t<decltype(boost::asio::prefer(
    std::declval<IoStrand>(), boost::asio::execution::outstanding_work.tracked))>;

}  // namespace varn::support::detail
