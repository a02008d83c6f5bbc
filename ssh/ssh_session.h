#pragma once
// One SSH connection on libssh: connect to a route's host and port within
// 30 s (the lines a server sends before its version line are read here, at
// most 64 KiB of them within the same 30 s, before libssh takes the socket),
// decide about the server's host key through `onHostKey`, log in as
// the route's user with a password or an OpenSSH Ed25519 key, then run
// commands on exec channels or a shell on a pseudo-terminal.
//
// libssh calls block, so each session owns one worker thread; its
// asynchronous members hop there and back. `onHostKey` runs on the executor
// given to `open` (it may suspend; the handshake waits for it).
//
// A streaming channel (`startChannel`) runs its pump on the worker until the
// remote side ends it, `close()` is called, or a write fails; its output
// comes in chunks to `onOutput`, its end once to `onEnd` (with the error's
// text, if any), in that order through one strand over the executor given to
// `open`, whatever number of threads runs it. `write` and `resize` are queued to the pump and awaited.
//
// The connection ends with its streaming channel, with `close()`, or when
// the server drops it: while no channel reads it, the worker looks at the
// socket every `watchInterval` and ends a connection whose peer has gone.
// `onClosed` hears of the end once, after the channel's `onEnd`.
//
// Failures are `support::Error`s of `SshTransportError` with a readable
// detail; no credential ever appears in one.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "domain/host_record.h"
#include "ssh/ssh_credential.h"
#include "ssh/ssh_known_hosts.h"
#include "support/bytes.h"
#include "support/task.h"

struct ssh_key_struct;  // libssh's key

namespace varn::ssh {

struct SshPrivateKeyFree {
  void operator()(ssh_key_struct* key) const;
};
using SshPrivateKey = std::unique_ptr<ssh_key_struct, SshPrivateKeyFree>;

// The private key of a key credential as libssh reads it (the passphrase
// opens an encrypted one). Throws `keyFormatUnsupported` for text that is no
// OpenSSH Ed25519 private key; the error names no part of the key.
SshPrivateKey importPrivateKey(const credential::Key& key);

class SshSession : public std::enable_shared_from_this<SshSession> {
 public:
  static constexpr int connectTimeoutSeconds = 30;

  struct ChannelSpec {
    std::string command;  // exec'd, or typed into the shell of a pty (with a line feed)
    bool pty = false;
    int columns = 80;
    int rows = 24;
  };
  struct ChannelHandlers {
    std::function<void(support::Bytes)> onOutput;  // standard output (and a pty's whole output)
    std::function<void(support::Bytes)> onError;   // standard error of an exec channel
    std::function<void(std::optional<std::string>)> onEnd;
  };

  // Throws `connectFailed`, `hostKeyRejected` (or `onHostKey`'s own error),
  // `authenticationFailed` or `keyFormatUnsupported`.
  static support::Task<std::shared_ptr<SshSession>> open(support::Executor executor, domain::SshRoute route,
                                                          SshCredential credential, HostKeyCallback onHostKey);

  // Runs `command` on an exec channel to its end; its standard output, at
  // most `maxBytes` (more fails with `channelFailed`).
  support::Task<std::string> runToEnd(std::string command, std::size_t maxBytes);
  // Starts the one streaming channel of this session; throws `channelFailed`
  // when it cannot be opened.
  support::Task<void> startChannel(ChannelSpec spec, ChannelHandlers handlers);
  support::Task<void> write(support::Bytes bytes);
  support::Task<void> resize(int columns, int rows);
  // Ends the channel and the connection; idempotent, never fails.
  void close();
  bool isOpen() const;
  // Called once, on the executor given to `open`, when the connection has
  // ended for any reason; at once (posted there) when it already has.
  void onClosed(std::function<void()> handler);

  static constexpr std::chrono::milliseconds watchInterval{250};

  struct Impl;
  explicit SshSession(std::shared_ptr<Impl> impl);
  ~SshSession();

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace varn::ssh
