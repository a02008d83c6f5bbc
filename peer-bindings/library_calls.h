#pragma once
// Internal: how the bindings call the peer library through its C interface.
//
// - Buffers handed to the library are made with the library's allocator and
//   consumed by it; buffers it hands back are copied and freed here.
// - A call's status becomes its outcome: the declared TransportError is
//   thrown as itself, everything else as a BindingInternalError.
// - An asynchronous call starts inside the awaiting coroutine's suspension
//   (so a task cancelled before the call starts never starts it) and resumes
//   the awaiting task on its own executor when the library has completed it,
//   from whichever library thread that happens on. The continuation's data is
//   a shared state that posts to the waiter's executor, never the awaiting
//   frame. The suspension does not observe the task's cancellation: a call,
//   once started, runs until the library completes it, and its future is freed
//   only then (freeing or cancelling an unfinished future would abort the
//   library's work).

#include <cstdint>
#include <functional>

#include "peer-bindings/library_object.h"
#include "peer-transport/varn_net_iroh.h"
#include "support/bytes.h"
#include "support/task.h"

namespace varn::peer_bindings::detail {

VarnNetIrohBuffer toLibrary(support::ByteView bytes);
// The bytes of a buffer the library handed over; the buffer is freed.
support::Bytes fromLibrary(VarnNetIrohBuffer buffer);

// Throws the outcome of a failed status (and frees its error buffer).
// `declaresError`: whether the operation declares TransportError.
void checkStatus(VarnNetIrohCallStatus& status, bool declaresError);

inline VarnNetIrohCallStatus emptyStatus() { return VarnNetIrohCallStatus{0, VarnNetIrohBuffer{0, 0, nullptr}}; }

// A synchronous call: `call` receives the status and gives the result buffer.
support::Bytes callSync(bool declaresError, const std::function<VarnNetIrohBuffer(VarnNetIrohCallStatus*)>& call);

// An asynchronous call: `start` calls the library operation and gives its
// future; it runs once, when the call really starts. Gives the encoded result.
support::Task<support::Bytes> callAsync(bool declaresError, std::function<std::uint64_t()> start);

// One cloned reference of an object for one call: the call consumes it;
// released here when the call never starts.
class CallReference {
 public:
  explicit CallReference(const LibraryObject& object) : kind_(&object.kind()), handle_(object.cloneHandle()) {}
  CallReference(const CallReference&) = delete;
  CallReference& operator=(const CallReference&) = delete;
  ~CallReference();
  // The handle, now owned by the library call.
  std::uint64_t take() noexcept { return std::exchange(handle_, 0); }

 private:
  const ObjectKind* kind_;
  std::uint64_t handle_;
};

// An asynchronous method of `object`: `start` takes the call's reference
// (after anything that may fail) and calls the library. Gives the encoded
// result.
support::Task<support::Bytes> callMethod(const LibraryObject& object,
                                         std::function<std::uint64_t(CallReference& self)> start,
                                         bool declaresError = true);

// The usual shapes of a method, which declares TransportError: no argument,
// a time limit, one encoded argument, one encoded argument and a time limit.
using PlainMethod = std::uint64_t (*)(std::uint64_t self);
using TimedMethod = std::uint64_t (*)(std::uint64_t self, std::uint64_t timeoutMs);
using ArgumentMethod = std::uint64_t (*)(std::uint64_t self, VarnNetIrohBuffer argument);
using TimedArgumentMethod = std::uint64_t (*)(std::uint64_t self, VarnNetIrohBuffer argument, std::uint64_t timeoutMs);
support::Task<support::Bytes> callMethod(const LibraryObject& object, PlainMethod method);
support::Task<support::Bytes> callMethod(const LibraryObject& object, TimedMethod method, std::uint64_t timeoutMs);
support::Task<support::Bytes> callMethod(const LibraryObject& object, ArgumentMethod method, support::Bytes argument);
support::Task<support::Bytes> callMethod(const LibraryObject& object, TimedArgumentMethod method,
                                         support::Bytes argument, std::uint64_t timeoutMs);

// A synchronous method of `object` that declares no error and returns nothing.
void callSyncMethod(const LibraryObject& object, void (*method)(std::uint64_t, VarnNetIrohCallStatus*));

}  // namespace varn::peer_bindings::detail
