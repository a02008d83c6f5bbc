#pragma once
// A herdr on another machine, reachable as if it were local: an SSH exec
// relay to the remote herdr socket (ssh/ssh_exec_relay.h), offered on a
// local Unix socket that a `HerdrClient` then connects to. The tunnel moves
// bytes and never looks into them.
//
//   HerdrSshTunnel tunnel(executor, route, credential, "/run/user/1000/herdr.sock", {.knownHosts = store});
//   std::string path = co_await tunnel.open();
//   auto client = HerdrClient::make(executor, HerdrClient::UnixSocket{path});
//
// Who may drive the remote herdr: the local end is a Unix socket of mode
// 0600 in the user's private runtime folder ($XDG_RUNTIME_DIR, else a 0700
// folder of ours under /tmp), not a TCP port any local user could reach, and
// a connection whose peer is another user is refused (SO_PEERCRED).
//
// The server's host key: the creator's callback decides, or the known-hosts
// store (ssh/ssh_known_hosts.h) with the route's pinned fingerprint: a pin
// must match, a stored key must match, a first key is trusted and recorded;
// a changed key is refused. The store is the creator's, or by default the
// user's own file (`KnownHostsStore::userFile()`), so a key trusted once
// binds every later tunnel, also after a restart.
//
// One tunnel carries one local connection, once: when either side ends, the
// whole tunnel closes for good (its socket file goes too).
//
// Thread-safety: `open` is awaited by one caller at a time; `close` may be
// called from any task at any time, also during `open`.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/host_record.h"
#include "ssh/ssh_credential.h"
#include "ssh/ssh_exec_relay.h"
#include "ssh/ssh_known_hosts.h"
#include "support/task.h"

namespace varn::herdr {

class HerdrSshTunnel : public std::enable_shared_from_this<HerdrSshTunnel> {
 public:
  static constexpr std::size_t maxChunkBytes = 65536;

  struct Options {
    // The relay; none: a new `SshExecRelay`.
    std::shared_ptr<ssh::SshRelaying> relay{};
    // The host-key decision; none: the known-hosts check of `knownHosts`.
    ssh::HostKeyCallback onHostKey{};
    // Where trusted keys live; none: the user's known-hosts file.
    std::shared_ptr<ssh::KnownHostsStore> knownHosts{};
    // The folder of the local socket; none: the user's runtime folder.
    std::optional<std::string> socketFolder{};
  };

  static std::shared_ptr<HerdrSshTunnel> make(support::Executor executor, domain::SshRoute route,
                                              ssh::SshCredential credential, std::string remoteSocketPath,
                                              Options options);

  bool isOpen() const;
  // The local socket's path; the same one on every call while open. Fails
  // with `TypedHostError::tunnelFailed`.
  support::Task<std::string> open();
  support::Task<void> close();

  // The user's private runtime folder, made (0700) when needed; none when no
  // folder can be had that only this user may enter.
  static std::optional<std::string> privateRuntimeFolder();

  struct State;
  HerdrSshTunnel(support::Executor executor, domain::SshRoute route, ssh::SshCredential credential,
                 std::string remoteSocketPath, Options options);
  ~HerdrSshTunnel();

 private:
  support::Task<void> teardown();
  void accept();
  support::Task<void> relayToLocal(support::AsyncStream<support::Bytes> inbound);
  support::Task<void> localToRelay();

  std::shared_ptr<State> state_;
};

}  // namespace varn::herdr
