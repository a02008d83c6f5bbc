#pragma once
// The failures of the binding layer itself, beside the library's declared
// `TransportError`.
//
// Both travel as support::Error: `TransportError` cases as the library
// reports them (peer-transport/peer_types.h), `BindingInternalError` cases
// for everything that is a sign of a broken build or library rather than of
// input: a value that does not decode, a call status outside the contract, a
// handle missing from its table, a library that reports a failure, a contract
// that does not match, a reference that cannot be cloned or released, a
// cancelled call. Each internal failure is also written as one log record
// (category "peer.bindings") where it arises; none of them aborts the process.

#include <string>
#include <string_view>

#include "peer-transport/peer_types.h"
#include "support/enum_names.h"
#include "support/error.h"

namespace varn::peer_bindings {

using peer_transport::TransportError;

VARN_ENUM(BindingInternalError,
          bufferOverflow,            // a value from the library ends before all its parts
          incompleteData,            // a value from the library leaves data unread behind it
          unexpectedOptionalTag,     // an optional's marker is neither absent nor present
          unexpectedEnumCase,        // an enumeration position names no case
          unexpectedCallStatusCode,  // a call ended with a status outside the contract
          unexpectedCallError,       // an operation that declares no error reported one
          unexpectedStaleHandle,     // a handle is not in the table it is looked up in
          libraryPanic,              // the library reported an unexpected failure (detail: its message)
          contractVersionMismatch,   // the library was built from another interface version
          checksumMismatch,          // an operation's signature differs between library and bindings
          referenceFailed,           // a library reference could not be cloned or released
          cancelledCall)             // a call came back cancelled, which the bindings never ask for

// The fixed description of each case.
std::string_view describe(BindingInternalError error);

// The text shown for a TransportError: "VarnNetIroh.TransportError.Deadline".
std::string describe(TransportError error);

// Writes the log record of an internal failure and throws it. `detail`
// (defaulting to the case's description) names what happened; it never holds
// keys or message bodies.
[[noreturn]] void failBinding(BindingInternalError error, std::string detail = {});

// Writes the log record of an internal failure that cannot be thrown (a
// release in a destructor, a callback that must not fail).
void reportBindingFault(BindingInternalError error, std::string detail = {});

}  // namespace varn::peer_bindings
