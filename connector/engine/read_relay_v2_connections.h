#pragma once
// The data connections of the second read relay: per device connection, the
// task that serves that connection's data leg.
//
// `update` with a connected ticket starts its run operation in a task of its
// own unless the same ticket already has one; a different ticket of the same
// connection replaces the older task, which is cancelled. A disconnected
// ticket cancels and removes the matching entry. `stop` cancels and forgets
// every entry and waits for their ends; later updates start nothing.
//
// Thread-safe: one mutex guards the entries; tasks are cancelled and awaited
// outside it.

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "connector/engine/contracts/relay_transport.h"
#include "support/task_handle.h"

namespace varn::connector {

class ReadRelayV2Connections {
 public:
  using Run = std::function<support::Task<void>()>;

  explicit ReadRelayV2Connections(support::Executor executor);
  ~ReadRelayV2Connections();
  ReadRelayV2Connections(const ReadRelayV2Connections&) = delete;
  ReadRelayV2Connections& operator=(const ReadRelayV2Connections&) = delete;

  support::Task<void> update(ReadRelayV2Ticket ticket, bool connected, Run run);
  support::Task<void> stop();

  // The tickets with a live entry.
  std::vector<ReadRelayV2Ticket> tickets() const;

 private:
  struct Entry {
    ReadRelayV2Ticket ticket;
    support::TaskHandle<void> task;
  };

  const support::Executor executor_;
  mutable std::mutex mutex_;
  std::map<support::Uuid, Entry> entries_;  // by connID
  bool stopped_ = false;
};

}  // namespace varn::connector
