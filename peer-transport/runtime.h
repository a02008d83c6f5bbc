#pragma once
// The library's process-wide runtime: one io_context run by two worker
// threads ("varn-iroh", 8 MiB stacks) that do all the network work of the
// exported interface and call the host's callbacks. It is built on first use,
// by whichever thread comes first, and never shut down; a failed build is
// remembered and never retried. When the relay access trace is switched on
// (VARNTOLM_IROH_ACCESS_TRACE=1 at the build) every worker carries its
// listener.
//
// Thread-safety: every member is thread-safe. The C++ classes of the library
// do not use it; only the exported interface does (tests make their own
// contexts).

#include <cstddef>
#include <memory>

#include "peer-transport/client_endpoints.h"
#include "peer-transport/peer_endpoint.h"
#include "support/task.h"

namespace varn::support {
class Clock;
}

namespace varn::peer_transport {

inline constexpr std::size_t kRuntimeWorkers = 2;
inline constexpr std::size_t kRuntimeStackBytes = 8 * 1024 * 1024;
inline constexpr const char* kRuntimeThreadName = "varn-iroh";

class Runtime {
 public:
  // The runtime, built now if no call has built it; null when it could not be
  // built (now or at the first attempt).
  static Runtime* get();

  // Where tasks run (each object makes its own strand on it).
  support::Executor executor() const;
  const std::shared_ptr<support::Clock>& clock() const { return clock_; }
  EndpointContext context() const { return {executor(), clock_}; }
  // The shared client endpoints of the process.
  const std::shared_ptr<ClientEndpoints>& clientEndpoints() const { return clientEndpoints_; }
  std::size_t workers() const { return workers_; }

  struct Impl;

 private:
  friend Runtime* buildRuntime(Impl* impl, std::size_t workers);
  Runtime(Impl* impl, std::size_t workers);
  Impl* impl_ = nullptr;
  std::shared_ptr<support::Clock> clock_;
  std::shared_ptr<ClientEndpoints> clientEndpoints_;
  std::size_t workers_ = 0;
};

}  // namespace varn::peer_transport
