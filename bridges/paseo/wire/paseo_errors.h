#pragma once
// The typed failures of the Paseo bridge and its creation reads. Both travel
// as `support::Error`; a payload text (the daemon's message, a reason, a URL)
// is the error's detail.
//
//   support::raise(PaseoBridgeError::rpcFailure, "timeout");
//   catch (const support::Error& e) { if (isPaseoError(e, PaseoBridgeError::rpcFailure, "timeout")) ... }

#include <exception>
#include <string>
#include <string_view>

#include "support/enum_names.h"
#include "support/error.h"

namespace varn::paseo {

// The error of every bridge operation:
//   rpcFailure           the daemon answered with an error (its message), or a
//                        request ran out of time ("timeout");
//   unsupportedPayload   a reply or request that cannot be handled (the reason);
//   invalidURL           no usable WebSocket endpoint ("missing WebSocket
//                        endpoint", or the endpoint's text);
//   notConnected         work cut off by a reconnect or disconnect, or an
//                        operation that needs a live link;
//   replayReadOnly       a write attempted while replaying a capture;
//   helloTimeout         the daemon did not answer the hello in time;
//   untrustedListener    the process listening on the daemon's loopback port
//                        does not belong to the current user (or cannot be
//                        shown to), so the link is refused before the hello.
VARN_ENUM(PaseoBridgeError, rpcFailure, unsupportedPayload, invalidURL, notConnected, replayReadOnly, helloTimeout,
          untrustedListener)

// The error of the catalog decoders and creation reads:
//   malformedResponse       a reply lacks a key, holds a wrong kind, or
//                           contradicts its request;
//   providerCatalogLoading  no provider is ready yet, but one is still loading.
VARN_ENUM(PaseoCreationError, malformedResponse, providerCatalogLoading)

// The error `code` with `detail`, held for a waiter to rethrow.
template <support::NamedEnum E>
std::exception_ptr paseoFailure(E code, std::string detail = {}) {
  return std::make_exception_ptr(support::Error(code, std::move(detail)));
}

// True when `error` is `code` with exactly `detail`.
template <support::NamedEnum E>
bool isPaseoError(const support::Error& error, E code, std::string_view detail) {
  return error.is(code) && error.detail() == detail;
}

}  // namespace varn::paseo
