#pragma once
// The application's hold on one object of the peer library.
//
// A library object is named by a handle, a non-zero 64-bit number that stands
// for one counted reference inside the library. A `LibraryObject` owns exactly
// one such reference from its construction (taking over a handle the library
// returned) until it is destroyed, when the reference is released. Every call
// on the object passes the library a clone of the handle, which the call
// consumes, so a running call keeps the library object alive even if the
// application object goes. An object made with `NoHandle` holds nothing, releases
// nothing and must not be passed to the library: it is the base of
// application-side substitutes that override the operations.
//
// Objects hold no lock; their operations may run concurrently from any thread.

#include <cstdint>
#include <string_view>
#include <utility>

#include "peer-bindings/binding_error.h"
#include "peer-transport/varn_net_iroh.h"

namespace varn::peer_bindings {

// Marks the constructors that take over a handle the library returned.
struct UnsafeFromHandle {
  explicit UnsafeFromHandle() = default;
};
inline constexpr UnsafeFromHandle unsafeFromHandle{};

// Marks the constructors of objects that hold no library object.
struct NoHandle {
  explicit NoHandle() = default;
};
inline constexpr NoHandle noHandle{};

// The reference operations of one kind of library object.
struct ObjectKind {
  std::string_view name;
  std::uint64_t (*clone)(std::uint64_t handle, VarnNetIrohCallStatus* status);
  void (*release)(std::uint64_t handle, VarnNetIrohCallStatus* status);
};

extern const ObjectKind kPeerClientKind;
extern const ObjectKind kPeerConnectionKind;
extern const ObjectKind kPeerSubscriptionKind;
extern const ObjectKind kPeerDuplexKind;
extern const ObjectKind kPeerServerKind;
extern const ObjectKind kSubscriptionOutputKind;
extern const ObjectKind kRequestHandlerKind;
extern const ObjectKind kSubscriptionHandlerKind;
extern const ObjectKind kDuplexHandlerKind;

class LibraryObject {
 public:
  LibraryObject(const LibraryObject&) = delete;
  LibraryObject& operator=(const LibraryObject&) = delete;
  virtual ~LibraryObject();

  std::uint64_t handle() const noexcept { return handle_; }
  const ObjectKind& kind() const noexcept { return kind_; }

  // The handle of one more reference to the same library object, owned by
  // the caller. Throws BindingInternalError referenceFailed when the library
  // refuses, or for an object without a handle.
  virtual std::uint64_t cloneHandle() const;

 protected:
  LibraryObject(const ObjectKind& kind, UnsafeFromHandle, std::uint64_t handle) : kind_(kind), handle_(handle) {}
  LibraryObject(const ObjectKind& kind, NoHandle) : kind_(kind), handle_(0) {}

 private:
  const ObjectKind& kind_;
  const std::uint64_t handle_;
};

// Drops one reference of `kind` (a failure is logged, never thrown).
void releaseReference(const ObjectKind& kind, std::uint64_t handle) noexcept;

}  // namespace varn::peer_bindings
