#pragma once
// Internal: application handlers held for the library.
//
// Each handler given to the library is kept alive in a table for the whole
// process (one table per interface) until the library lets go of its last
// handle. Host handles are odd numbers, never reused. Each table has a lock
// of its own, taken only while the table changes, never held across a call
// into the library or into application code. Each handler is stored with the
// executor its calls run on.
//
// The callback tables registered with the library (once, by the first-use
// check) look handlers up here and run their methods.

#include <cstdint>
#include <memory>
#include <optional>

#include "peer-bindings/handlers.h"
#include "peer-transport/varn_net_iroh.h"
#include "support/task.h"

namespace varn::peer_bindings::detail {

// Registers the three callback tables with the library: duplex, request,
// subscription. Called once, by the first-use check.
void registerCallbackTables();

// The handle to pass the library for a handler: a clone of a proxy's own
// handle, or a new host handle in the interface's table, whose calls run on
// `executor`.
std::uint64_t handOver(const std::shared_ptr<RequestHandler>& handler, const support::Executor& executor);
std::uint64_t handOver(const std::shared_ptr<SubscriptionHandler>& handler, const support::Executor& executor);
std::uint64_t handOver(const std::shared_ptr<DuplexHandler>& handler, const support::Executor& executor);

// The handler a handle names: a library handle (even) becomes a new proxy, a
// host handle (odd) is looked up (unexpectedStaleHandle when missing).
std::shared_ptr<RequestHandler> requestHandlerFromLibrary(std::uint64_t handle);
std::shared_ptr<SubscriptionHandler> subscriptionHandlerFromLibrary(std::uint64_t handle);
std::shared_ptr<DuplexHandler> duplexHandlerFromLibrary(std::uint64_t handle);

// How many handlers each table holds (for tests and diagnostics).
struct RegisteredHandlers {
  std::size_t requests = 0;
  std::size_t subscriptions = 0;
  std::size_t duplexes = 0;
};
RegisteredHandlers registeredHandlers();

// The tables as registered with the library (for tests that play the library).
const VarnNetIrohRequestHandlerVTable& requestHandlerTable();
const VarnNetIrohSubscriptionHandlerVTable& subscriptionHandlerTable();
const VarnNetIrohDuplexHandlerVTable& duplexHandlerTable();

}  // namespace varn::peer_bindings::detail
