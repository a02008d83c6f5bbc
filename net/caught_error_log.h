#pragma once
// A line in the log for an error that a catch site of the toolkit does not
// pass on.
//
// Loops, callbacks and members that must never throw catch what their work
// throws. A cancellation is how they end and is not written; anything else is
// a warning of category "net.caught" and message "net.caughtError", with the
// fields "where" (the member, "HeartbeatDirector.ping") and "err" (the
// error's code: "NSURLError -1005", "legLost", or the type of any other
// exception; never its free text, which may hold an address or a token).
//
// Never throws; may be called from any thread.

#include <exception>
#include <string_view>

namespace varn::net {

inline constexpr std::string_view caughtErrorCategory = "net.caught";

void logCaughtError(std::string_view where, const std::exception_ptr& error);

}  // namespace varn::net
