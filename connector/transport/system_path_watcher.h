#pragma once
// The production path watcher, over the kernel's routing netlink.
//
// The path is satisfied while a default route (IPv4 or IPv6, main table,
// unicast) leaves through a link that is up and has carrier, other than the
// loopback. The watcher listens to link and route messages and, on every
// message, re-reads all links and routes rather than following the
// messages: taking a link down flushes its IPv4 default route without any
// route deletion message. Each sample goes through a `PathEventReducer`, so
// the stream carries changes only, and nothing while a path that was up at
// the start stays up.
//
// One stream at a time: `updates()` while a stream is live gives a stream
// that never yields. When the consumer drops its stream the netlink socket is
// closed and the reducer reset, and a later `updates()` starts afresh.
//
// Threads: all state lives on a strand of the executor given at creation;
// netlink reads are asynchronous on it, and each re-read is a short dump over
// a second netlink socket (bounded by a receive timeout). Held by
// `std::shared_ptr`; its tasks hold it weakly.

#include <memory>

#include "connector/transport/relay_path.h"
#include "support/task.h"

namespace varn::connector {

class SystemPathWatcher final : public RelayPathWatching, public std::enable_shared_from_this<SystemPathWatcher> {
 public:
  explicit SystemPathWatcher(const support::Executor& executor);
  ~SystemPathWatcher() override;
  SystemPathWatcher(const SystemPathWatcher&) = delete;
  SystemPathWatcher& operator=(const SystemPathWatcher&) = delete;

  support::AsyncStream<RelayPathState> updates() override;

  // One sample now: whether a default route leaves through an up link. No
  // value when the routing tables cannot be read.
  static std::optional<bool> samplePath();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace varn::connector
