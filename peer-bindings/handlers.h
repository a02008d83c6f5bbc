#pragma once
// The three callback interfaces through which the peer library hands a
// server's incoming traffic to the application, and the proxies of handlers
// that the library itself implements.
//
// The library calls `handle`, `subscribe` and `exchange` from its runtime
// threads; the bindings run each call in a task of its own on the executor
// the server was made on (each on a strand of its own), so any number run at
// once: implementations must be safe for concurrent use and assume no order
// between streams. When the library abandons a call (the 15 s limit of a
// request, a stopped stream, a closing server) the task is cancelled and what
// it still produces is discarded.
//
// Failing with a TransportError (any case) gives the peer the failure form of
// the exchange: an empty reply (Remote at the peer), the failure marker after
// the frames sent so far, a closed two-way stream. Failing with anything else
// breaks the contract: the library abandons the stream without an answer.
//
// `responseWrite` runs synchronously on a library thread after the reply of a
// request with an `attemptId` has been written (or failed, or timed out); it
// must return at once and must not wait on anything that needs the library.

#include <memory>
#include <string>

#include "peer-bindings/library_object.h"
#include "peer-transport/peer_types.h"
#include "support/bytes.h"
#include "support/task.h"

namespace varn::peer_bindings {

using peer_transport::HandlerReply;
using peer_transport::ResponseWriteTiming;

class SubscriptionOutput;
class PeerDuplex;

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  virtual support::Task<HandlerReply> handle(std::string authenticatedPeer, support::Bytes request) = 0;
  virtual void responseWrite(const ResponseWriteTiming& timing) = 0;
};

class SubscriptionHandler {
 public:
  virtual ~SubscriptionHandler() = default;
  virtual support::Task<void> subscribe(std::string authenticatedPeer, support::Bytes request,
                                        std::shared_ptr<SubscriptionOutput> output) = 0;
};

class DuplexHandler {
 public:
  virtual ~DuplexHandler() = default;
  virtual support::Task<void> exchange(std::string authenticatedPeer, support::Bytes request,
                                       std::shared_ptr<PeerDuplex> stream) = 0;
};

// Handlers that live in the library: each method calls the library's
// method with that name. No operation of the library gives one
// out, so these arise only from handles the library names.
class RequestHandlerImpl final : public RequestHandler, public LibraryObject {
 public:
  RequestHandlerImpl(UnsafeFromHandle, std::uint64_t handle)
      : LibraryObject(kRequestHandlerKind, unsafeFromHandle, handle) {}
  support::Task<HandlerReply> handle(std::string authenticatedPeer, support::Bytes request) override;
  void responseWrite(const ResponseWriteTiming& timing) override;
};

class SubscriptionHandlerImpl final : public SubscriptionHandler, public LibraryObject {
 public:
  SubscriptionHandlerImpl(UnsafeFromHandle, std::uint64_t handle)
      : LibraryObject(kSubscriptionHandlerKind, unsafeFromHandle, handle) {}
  support::Task<void> subscribe(std::string authenticatedPeer, support::Bytes request,
                                std::shared_ptr<SubscriptionOutput> output) override;
};

class DuplexHandlerImpl final : public DuplexHandler, public LibraryObject {
 public:
  DuplexHandlerImpl(UnsafeFromHandle, std::uint64_t handle)
      : LibraryObject(kDuplexHandlerKind, unsafeFromHandle, handle) {}
  support::Task<void> exchange(std::string authenticatedPeer, support::Bytes request,
                               std::shared_ptr<PeerDuplex> stream) override;
};

}  // namespace varn::peer_bindings
