#pragma once
// A line in the log for an error that a catch site does not pass on.
//
// Loops, callbacks, destructors and members that must never throw catch what
// their work throws. A cancellation is how they end and is never written;
// anything else is a warning with the fields "where" (the member that caught
// it, "TransportScheduler.runIngress") and "err" (the error's code: a typed
// error's case name, or the type of any other exception; never its free
// text, which may hold an address, a path or a token).
//
// A catch that is right to stay silent (it classifies an error, or the
// failure is answered another way) says why in a comment instead.
//
// Never throws; may be called from any thread.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "observability/log_record.h"

namespace varn::observability {

struct Logger;

// How a catch site names an error: `caughtErrorCode` unless the site knows
// better codes (net/'s transport errors).
using CaughtErrorCode = std::function<std::string(const std::exception&)>;

// The demangled name of a type ("std::runtime_error").
std::string errorTypeName(const std::type_info& type);

// A typed error's case name ("legLost"); the type of any other exception.
std::string caughtErrorCode(const std::exception& error);

// The fields of the line, or none for no error and for a cancellation.
std::optional<LogFields> caughtErrorFields(std::string_view where, const std::exception_ptr& error,
                                           const CaughtErrorCode& code = nullptr);

// Writes the line through `logger` (the process default store) as a warning
// with `message`; nothing for no error and for a cancellation.
void logCaughtError(const Logger& logger, std::string_view message, std::string_view where,
                    const std::exception_ptr& error, const CaughtErrorCode& code = nullptr);

}  // namespace varn::observability
