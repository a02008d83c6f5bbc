#pragma once
// The listening end of the control socket: a Unix-domain stream socket at a
// path, owned by one process at a time, serving one request line and one
// response line per connection.
//
// Ownership: the listener holds an exclusive `flock` on "<socket>.lock"
// beside the socket from before it removes an old socket file until it
// stops, so two instances can never both pass the single-instance test and
// bind (the file left by a process that died is no obstacle: its lock went
// with it). The socket file has mode 0600.
//
// Per connection: the request is everything before the first line feed (or,
// when the client ends its sending side first, what arrived, if anything);
// more than `controlRequestLimit` bytes without a line feed, a read error, or
// no complete request within `readTimeout` closes the connection without an
// answer. At most `connectionLimit` connections are served at once. When all
// are taken, a newcomer takes the slot of the connection that has gone
// longest without sending a byte (since it connected or since its last
// byte, on the clock) among those still waiting for their request; with
// none of those, the newcomer itself goes. The one that goes is answered the
// "busy" failure (`busyMessage`) and closed, without waiting for a reader.
//
// Runs on a strand of the executor it is given; start and stop may be called
// from any thread, one at a time.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "connector/control/control_protocol.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::connector {

class ControlSocketListener : public std::enable_shared_from_this<ControlSocketListener> {
 public:
  // Answers one request line (without its line feed).
  using Handler = std::function<support::Task<ControlResponse>(support::Bytes line)>;

  struct Options {
    // A client that has not sent a whole request by then is dropped.
    support::Duration readTimeout = std::chrono::seconds(10);
    std::size_t connectionLimit = 32;
    // The message of the "busy" answer of a connection past the limit.
    std::string busyMessage = "the companion is answering as many requests as it takes at once; try again in a moment";
  };

  // The most bytes of a socket path: Linux's `sun_path` holds 108 with the
  // terminating zero.
  static constexpr std::size_t maximumPathBytes = 107;

  ControlSocketListener(support::Executor executor, std::shared_ptr<support::Clock> clock,
                        std::filesystem::path socketPath, Handler handler, Options options);
  ControlSocketListener(support::Executor executor, std::shared_ptr<support::Clock> clock,
                        std::filesystem::path socketPath, Handler handler);
  ~ControlSocketListener();

  // $XDG_DATA_HOME/VarnTolm/connector.sock ($XDG_DATA_HOME defaults to
  // ~/.local/share).
  static std::filesystem::path defaultSocketPath();
  // The lock file that marks the owner of `socketPath`.
  static std::filesystem::path lockPath(const std::filesystem::path& socketPath);
  // Whether another instance owns the socket: its lock file is held, or a
  // listener answers a connect at the path. False for a path too long for a
  // socket address and for a socket file nobody listens on.
  static bool anotherInstanceOwns(const std::filesystem::path& socketPath);

  // Takes the lock, replaces any old socket file, binds, sets mode 0600 and
  // starts accepting. Throws `ControlSocketError` (`alreadyStarted`,
  // `ownedByAnotherInstance`, `socketPathTooLong`), a filesystem error when
  // the folder cannot be made, the lock file is no regular file of its own
  // (a link, a FIFO, a folder) or the mode cannot be set, or the socket's
  // system error.
  void start();
  // Stops accepting, ends the connections being served, removes the socket
  // file and releases the lock. Never fails; a second call does nothing.
  void stop();
  bool isListening() const;
  const std::filesystem::path& socketPath() const { return socketPath_; }
  // Connections being served now.
  std::size_t activeConnections() const;

  struct State;  // internal

 private:
  std::shared_ptr<State> state_;
  std::filesystem::path socketPath_;
};

}  // namespace varn::connector
