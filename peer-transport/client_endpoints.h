#pragma once
// The shared client endpoints: every client with the same secret key, relay
// URL and path mode uses one endpoint. The first lease of a key binds it,
// later leases share it (and mark it shared, which tells a client's dial that
// the endpoint's relay counters are no longer its own), and the release of the
// last lease closes it; the next lease then binds a new one.
//
// Thread-safety: acquire() may be called from any thread at once; binding and
// closing the endpoint of one key are serialised, different keys never wait
// for each other.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "peer-transport/peer_endpoint.h"
#include "peer-transport/async_mutex.h"
#include "support/task_handle.h"

namespace varn::peer_transport {

class EndpointLease {
 public:
  struct State;

  EndpointLease(std::shared_ptr<PeerEndpoint> endpoint, std::shared_ptr<std::atomic<bool>> shared,
                std::shared_ptr<State> state)
      : endpoint_(std::move(endpoint)), shared_(std::move(shared)), state_(std::move(state)) {}
  EndpointLease(EndpointLease&&) noexcept = default;
  EndpointLease& operator=(EndpointLease&&) = delete;
  EndpointLease(const EndpointLease&) = delete;
  ~EndpointLease() { release(); }

  const std::shared_ptr<PeerEndpoint>& endpoint() const { return endpoint_; }
  // True once another lease shares the endpoint (read with acquire ordering).
  const std::shared_ptr<std::atomic<bool>>& sharedFlag() const { return shared_; }

  // Gives the lease back (once): the task that does so, which closes the
  // endpoint when this was its last lease. An empty handle the second time.
  support::TaskHandle<void> release();

 private:
  std::shared_ptr<PeerEndpoint> endpoint_;
  std::shared_ptr<std::atomic<bool>> shared_;
  std::shared_ptr<State> state_;
};

class ClientEndpoints {
 public:
  explicit ClientEndpoints(EndpointContext context) : context_(std::move(context)) {}

  // A lease on the endpoint for (the secret's public key, the relay URL's
  // text, mode), binding it when none is alive. Throws what bind throws.
  support::Task<std::unique_ptr<EndpointLease>> acquire(support::Bytes secret, RelayUrl relay, PathMode mode);

 private:
  struct Key {
    EndpointId::Bytes publicKey;
    std::string relay;
    PathMode mode;
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  EndpointContext context_;
  std::mutex mutex_;  // guards slots_, held only for map operations
  std::map<Key, std::weak_ptr<EndpointLease::State>> slots_;
};

}  // namespace varn::peer_transport
