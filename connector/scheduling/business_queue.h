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
//
// A record's way through the queue touches a node of each index; the nodes of
// records taken are kept (a few dozen at most) and refilled by the next push,
// so a queue that holds a few records at a time allocates nothing for them.
// A record pushed into an empty queue is indexed only once a second one
// comes: alone, it answers every question itself (the road of one command at
// a time pushes and takes it without touching the indexes).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connector/scheduling/spare_nodes.h"
#include "connector/scheduling/transport_scheduler.h"

namespace varn::connector {

class BusinessQueue {
 public:
  using Record = TransportScheduler::BusinessRecord;
  using Position = std::uint64_t;  // grows with every push: queue order
  using IsFree = std::function<bool(const Record&)>;

  void push(Record&& record);
  Record take(Position position);
  // The same, moved once, into `into` (empty).
  void take(Position position, std::optional<Record>& into);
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
  using Records = std::map<Position, Record>;
  using ByKey = std::unordered_map<std::string, std::set<Position>>;
  using ByConnection = std::unordered_map<support::Uuid, Connection>;
  using Turns = std::set<std::pair<Position, support::Uuid>>;
  using Enqueued = std::multiset<support::Instant>;

  template <class Container>
  using Spares = SpareNodes<Container>;
  using Positions = std::set<Position>;

  std::optional<Position> candidateOf(const support::Uuid& connID, const IsFree& isFree) const;
  void addHead(Position position, const support::Uuid& connID);
  void removeHead(Position position, const support::Uuid& connID);
  void erasePosition(Positions& positions, Position position);
  // Takes the record at `position` out of every index; its node, record
  // still in it, is the caller's.
  Records::node_type unlink(Position position);
  // Adds a record already in `records_` to the indexes.
  void index(Position position, const Record& record);

  Position next_ = 0;
  Records records_;
  // Whether the indexes below hold every record; false only while the queue
  // holds at most one record, pushed into it empty (the indexes then empty).
  bool indexed_ = false;
  ByKey byKey_;
  ByConnection byConnection_;
  Positions heads_;
  Turns turns_;  // (oldest record, connection)
  Enqueued enqueued_;

  Spares<Records> spareRecords_;  // their records moved out
  Spares<ByKey> spareKeys_;       // with empty sets
  Spares<ByConnection> spareConnections_;
  Spares<Positions> sparePositions_;
  Spares<Turns> spareTurns_;
  Spares<Enqueued> spareEnqueued_;
};

}  // namespace varn::connector
