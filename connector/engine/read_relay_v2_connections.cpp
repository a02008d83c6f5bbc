#include "connector/engine/read_relay_v2_connections.h"

#include <boost/asio/strand.hpp>

namespace varn::connector {

ReadRelayV2Connections::ReadRelayV2Connections(support::Executor executor) : executor_(std::move(executor)) {}

ReadRelayV2Connections::~ReadRelayV2Connections() {
  std::lock_guard lock(mutex_);
  for (auto& [conn, entry] : entries_) entry.task.cancel();
}

support::Task<void> ReadRelayV2Connections::update(ReadRelayV2Ticket ticket, bool connected, Run run) {
  std::optional<support::TaskHandle<void>> replaced;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) co_return;
    auto it = entries_.find(ticket.connID);
    if (!connected) {
      if (it != entries_.end() && it->second.ticket == ticket) {
        replaced = it->second.task;
        entries_.erase(it);
      }
    } else if (it == entries_.end() || !(it->second.ticket == ticket)) {
      if (it != entries_.end()) replaced = it->second.task;
      auto task = support::spawn(boost::asio::make_strand(executor_), std::move(run));
      entries_.insert_or_assign(ticket.connID, Entry{ticket, std::move(task)});
    }
  }
  if (replaced) replaced->cancel();
}

support::Task<void> ReadRelayV2Connections::stop() {
  std::map<support::Uuid, Entry> taken;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    taken.swap(entries_);
  }
  for (auto& [conn, entry] : taken) entry.task.cancel();
  for (auto& [conn, entry] : taken) {
    try {
      co_await entry.task.value();
    } catch (...) {
      // A data connection's own end (cancellation included) is its business.
    }
  }
}

std::vector<ReadRelayV2Ticket> ReadRelayV2Connections::tickets() const {
  std::lock_guard lock(mutex_);
  std::vector<ReadRelayV2Ticket> out;
  for (const auto& [conn, entry] : entries_) out.push_back(entry.ticket);
  return out;
}

}  // namespace varn::connector
