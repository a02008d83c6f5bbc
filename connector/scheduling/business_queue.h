#pragma once
// Internal: the queue of business records and the indexes that let the
// scheduler pick the next record without walking the queue.
//
// The rule it answers (`firstEligible`): only the oldest queued record of each
// key may start, and only when its key is free; each connection offers its
// oldest such record; connections take turns in the order in which they first
// appear in the queue, starting after the one that started last (or, when that
// one has nothing queued, with the oldest startable record). The indexes:
//   - per key, the queued records in order: the first is the key's head;
//   - per connection, its records and those of them that are heads;
//   - all heads in queue order, and the connections ordered by their oldest
//     record (the turn order);
//   - the enqueue instants, for the earliest deadline.
// A pick costs a few ordered-set steps per blocked key or connection, not a
// walk of the queue. Not thread-safe: the scheduler's lock guards it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connector/scheduling/transport_scheduler.h"

namespace varn::connector {

class BusinessQueue {
 public:
  using Record = TransportScheduler::BusinessRecord;
  using Position = std::uint64_t;  // grows with every push: queue order
  using IsFree = std::function<bool(const Record&)>;

  void push(Record record);
  Record take(Position position);
  // Takes the records `matches` accepts, in queue order.
  std::vector<Record> takeIf(const std::function<bool(const Record&)>& matches);
  void clear();

  // The record to start next, or none.
  std::optional<Position> firstEligible(const IsFree& isFree, const std::optional<support::Uuid>& last) const;

  std::optional<support::Instant> earliestEnqueued() const;
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  // In queue order.
  const std::map<Position, Record>& records() const { return records_; }

 private:
  struct Connection {
    std::set<Position> all;
    std::set<Position> heads;
  };

  std::optional<Position> candidateOf(const support::Uuid& connID, const IsFree& isFree) const;
  void addHead(Position position);
  void removeHead(Position position);

  Position next_ = 0;
  std::map<Position, Record> records_;
  std::unordered_map<std::string, std::set<Position>> byKey_;
  std::unordered_map<support::Uuid, Connection> byConnection_;
  std::set<Position> heads_;
  std::set<std::pair<Position, support::Uuid>> turns_;  // (oldest record, connection)
  std::multiset<support::Instant> enqueued_;
};

}  // namespace varn::connector
