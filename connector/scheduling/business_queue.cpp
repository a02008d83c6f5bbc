/*
 * Stores queued records in a map by position and, once a second record arrives, mirrors them in
 * indexes by key, connection, head, turn and instant. `push` files a record, `firstEligible` only
 * names a position, and a `take` overload then removes that record through `unlink`, which updates
 * the indexes together. Nodes taken out go to the spares, from which later inserts draw. The
 * indexes may be read only while `indexed_` is true.
 */
#include "connector/scheduling/business_queue.h"

namespace varn::connector {

using support::Uuid;

void BusinessQueue::erasePosition(Positions& positions, Position position) {
  sparePositions_.keep(positions.extract(position));
}

// A head is held twice, queue-wide for `firstEligible` and under its connection for `candidateOf`,
// so both sets must change together.
void BusinessQueue::addHead(Position position, const Uuid& connID) {
  sparePositions_.insert(heads_, position);
  sparePositions_.insert(spareConnections_.entry(byConnection_, connID).heads, position);
}

// `at` needs the connection to be indexed still, so `unlink` drops a connection's entry only after
// this call.
void BusinessQueue::removeHead(Position position, const Uuid& connID) {
  erasePosition(heads_, position);
  erasePosition(byConnection_.at(connID).heads, position);
}

void BusinessQueue::push(Record&& record) {
  const Position position = next_++;
  // Read before the insertion, after which the map is never empty.
  const bool alone = records_.empty();
  Records::iterator added;
  if (spareRecords_.nodes.empty()) {
    added = records_.emplace(position, std::move(record)).first;
  } else {
    auto node = std::move(spareRecords_.nodes.back());
    spareRecords_.nodes.pop_back();
    // A map key may be changed only while its node is outside the map; the old record was already
    // moved out.
    node.key() = position;
    node.mapped() = std::move(record);
    added = records_.insert(std::move(node)).position;
  }
  // `indexed_` may still be true from before the queue drained; `unlink` has emptied the indexes
  // by then, so clearing the flag loses nothing.
  if (alone) {
    indexed_ = false;  // a record alone answers every question itself
    return;
  }
  // The older record must be indexed first, because the first one filed under a key becomes its
  // head. With positions 0 and 1 on one key, 0 becomes the head and 1 finds two entries and does
  // not; in the reverse order 1 would be the head.
  if (!indexed_) {
    index(records_.begin()->first, records_.begin()->second);
    indexed_ = true;
  }
  index(position, added->second);
}

// The record must be newer than those already indexed, which is why no existing head or turn has
// to move.
void BusinessQueue::index(Position position, const Record& record) {
  const Uuid& connID = record.ticket.connID;
  spareEnqueued_.insert(enqueued_, record.enqueuedAt);
  Positions& sameKey = spareKeys_.entry(byKey_, record.key);
  sparePositions_.insert(sameKey, position);
  if (sameKey.size() == 1) addHead(position, connID);  // the newest is the head only of a key alone
  auto& connection = spareConnections_.entry(byConnection_, connID);
  // Tested before the insertion below, so that a connection gets one turn, at its oldest position.
  if (connection.all.empty()) spareTurns_.insert(turns_, std::pair{position, connID});
  sparePositions_.insert(connection.all, position);
}

BusinessQueue::Record BusinessQueue::take(Position position) {
  auto node = unlink(position);
  Record record = std::move(node.mapped());
  spareRecords_.keep(std::move(node));
  return record;
}

void BusinessQueue::take(Position position, std::optional<Record>& into) {
  auto node = unlink(position);
  into.emplace(std::move(node.mapped()));
  spareRecords_.keep(std::move(node));
}

// `position` must be queued, as the lookup is dereferenced unchecked.
BusinessQueue::Records::node_type BusinessQueue::unlink(Position position) {
  const auto found = records_.find(position);
  if (!indexed_) return records_.extract(found);
  const Uuid connID = found->second.ticket.connID;
  auto sameKey = byKey_.find(found->second.key);
  if (*sameKey->second.begin() == position) {
    removeHead(position, connID);
    erasePosition(sameKey->second, position);
    // The key's next record becomes its head, possibly for another connection: if 3 (connection A)
    // and 7 (connection B) share a key, taking 3 makes 7 a head under B.
    if (!sameKey->second.empty()) {
      const Position next = *sameKey->second.begin();
      addHead(next, records_.at(next).ticket.connID);
    }
  } else {
    erasePosition(sameKey->second, position);
  }
  if (sameKey->second.empty()) spareKeys_.keep(byKey_.extract(sameKey));
  auto connection = byConnection_.find(connID);
  // A turn is keyed by the connection's oldest position, so it must be replaced when that goes:
  // with 2 and 5 queued, taking 2 moves the turn to 5, behind a connection whose oldest is 4.
  if (*connection->second.all.begin() == position) {
    spareTurns_.keep(turns_.extract({position, connID}));
    erasePosition(connection->second.all, position);
    if (!connection->second.all.empty()) spareTurns_.insert(turns_, std::pair{*connection->second.all.begin(), connID});
  } else {
    erasePosition(connection->second.all, position);
  }
  // A connection with no records has no heads either: kept with both empty.
  if (connection->second.all.empty()) spareConnections_.keep(byConnection_.extract(connection));
  // Records may share an instant; extracting one found entry leaves the others.
  spareEnqueued_.keep(enqueued_.extract(enqueued_.find(found->second.enqueuedAt)));
  return records_.extract(found);
}

// Positions are collected first because `take` removes map entries, which would invalidate the
// iterator of a running walk.
std::vector<BusinessQueue::Record> BusinessQueue::takeIf(const std::function<bool(const Record&)>& matches) {
  std::vector<Position> positions;
  for (const auto& [position, record] : records_) {
    if (matches(record)) positions.push_back(position);
  }
  std::vector<Record> taken;
  taken.reserve(positions.size());
  for (const Position position : positions) taken.push_back(take(position));
  return taken;
}

// `next_` is not reset, so positions given out before are not reused.
void BusinessQueue::clear() {
  records_.clear();
  indexed_ = false;
  byKey_.clear();
  byConnection_.clear();
  heads_.clear();
  turns_.clear();
  enqueued_.clear();
}

std::optional<support::Instant> BusinessQueue::earliestEnqueued() const {
  if (!indexed_) {
    if (records_.empty()) return std::nullopt;
    return records_.begin()->second.enqueuedAt;
  }
  if (enqueued_.empty()) return std::nullopt;
  // Ordered by instant, so this need not belong to the record with the lowest position.
  return *enqueued_.begin();
}

std::optional<BusinessQueue::Position> BusinessQueue::candidateOf(const Uuid& connID, const IsFree& isFree) const {
  const auto connection = byConnection_.find(connID);
  if (connection == byConnection_.end()) return std::nullopt;
  // Positions ascend, so the first free head is the connection's oldest.
  for (const Position position : connection->second.heads) {
    if (isFree(records_.at(position))) return position;
  }
  return std::nullopt;
}

std::optional<BusinessQueue::Position> BusinessQueue::firstEligible(const IsFree& isFree,
                                                                    const std::optional<Uuid>& last) const {
  if (!indexed_) {
    // One record (or none): the head of its key and its connection's only
    // candidate, whatever started last.
    if (records_.empty() || !isFree(records_.begin()->second)) return std::nullopt;
    return records_.begin()->first;
  }
  const auto lastConnection = last ? byConnection_.find(*last) : byConnection_.end();
  if (lastConnection == byConnection_.end()) {
    // The oldest free head is its own connection's candidate too.
    for (const Position position : heads_) {
      if (isFree(records_.at(position))) return position;
    }
    return std::nullopt;
  }
  // Turns after the last connection, wrapping round to it.
  const auto start = turns_.find({*lastConnection->second.all.begin(), *last});
  auto turn = start;
  // The step comes before the test, so the last connection is tried at the end: with turns A, B, C
  // and B last, the order is C, A, B.
  for (std::size_t k = 0; k < turns_.size(); ++k) {
    ++turn;
    if (turn == turns_.end()) turn = turns_.begin();
    if (const auto candidate = candidateOf(turn->second, isFree)) return candidate;
  }
  return std::nullopt;
}

}  // namespace varn::connector
