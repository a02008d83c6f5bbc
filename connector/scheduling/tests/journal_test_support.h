#pragma once
// Running journal operations to their end from a test or the journal peer
// program: the journal works on its own thread and resumes the caller on an
// io_context, which this runs until the operation ends (at most 30 s).

#include "support/tests/async_test_support.h"

namespace varn::connector::journal_testing {

using support::testing::runToEnd;

}  // namespace varn::connector::journal_testing
