#pragma once
// The text of a caught error for record messages: its `what()`, or "unknown
// error" for one that is no std::exception (and for no error at all).

#include <exception>
#include <string>

namespace varn::support {

std::string describeError(const std::exception_ptr& error);

}  // namespace varn::support
