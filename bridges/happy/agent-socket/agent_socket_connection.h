#pragma once
// One connection to the local Happy agent daemon's Unix stream socket: the
// lowest layer of the link, under the requests and the event stream.
//
//   auto connection = co_await AgentSocketConnection::connect(executor, path, clock);
//   co_await connection->send(head);
//   while (auto chunk = co_await connection->next()) ...;   // none once the daemon or we closed
//   connection->close();
//
// `connect` fails with the bridge error `unreachable` ("socket() failed",
// "connect errno " and the number) or `malformed` ("socket path too long":
// a Unix socket address holds at most 107 path bytes and their terminating
// zero on Linux; a path with a NUL byte is refused the same way). Reads take
// at most `kReadChunkBytes` at a time and hand over exactly the bytes read;
// they are pulled by the one consumer, so nothing piles up unread. A read
// error or the daemon closing its end closes the connection. Writes never
// raise SIGPIPE (they go out with MSG_NOSIGNAL): writing to a daemon that has
// gone fails with `unreachable` "write errno 32" and the process goes on.
//
// Threads: the socket lives on a strand of the executor given to `connect`.
// `close` and `secondsSinceLastByte` may be called from any thread, any
// number of times; one task at a time reads and one writes. Cancelling a task
// that waits in `next` or `send` throws the cancellation error there; the
// owner then closes the connection. Dropping the last reference closes it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::happy {

class AgentSocketConnection {
 public:
  static constexpr std::size_t kReadChunkBytes = 64 * 1024;
  // sun_path holds 108 bytes on Linux, the terminating zero included.
  static constexpr std::size_t kMaxSocketPathBytes = 107;

  static support::Task<std::shared_ptr<AgentSocketConnection>> connect(support::Executor executor, std::string path,
                                                                       std::shared_ptr<support::Clock> clock);

  // Writes every byte; nothing to do for none.
  support::Task<void> send(support::Bytes bytes);
  // The next chunk read; none at the end.
  support::Task<std::optional<support::Bytes>> next();
  // Closes the socket; a waiting `next` then answers none.
  void close();
  bool isClosed() const;
  // Seconds since the last byte arrived (or since the connection was made).
  double secondsSinceLastByte() const;

  struct Impl;
  explicit AgentSocketConnection(std::shared_ptr<Impl> impl);
  ~AgentSocketConnection();
  AgentSocketConnection(const AgentSocketConnection&) = delete;
  AgentSocketConnection& operator=(const AgentSocketConnection&) = delete;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace varn::happy
