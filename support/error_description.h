#pragma once
// The text of a caught error for record messages: its `what()`, or "unknown
// error" for one that is no std::exception (and for no error at all); and the
// name of an error's type.

#include <exception>
#include <string>

namespace varn::support {

std::string describeError(const std::exception_ptr& error);

// The name of an error's dynamic type as the source writes it, without its
// namespaces ("runtime_error", "URLTransportError"), never the compiler's
// mangled form; logs name errors of no known kind by it.
std::string errorTypeName(const std::exception& error);

}  // namespace varn::support
