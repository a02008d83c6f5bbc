#include "connector/scheduling/business_queue.h"

namespace varn::connector {

using support::Uuid;

void BusinessQueue::addHead(Position position) {
  heads_.insert(position);
  byConnection_[records_.at(position).ticket.connID].heads.insert(position);
}

void BusinessQueue::removeHead(Position position) {
  heads_.erase(position);
  byConnection_[records_.at(position).ticket.connID].heads.erase(position);
}

void BusinessQueue::push(Record record) {
  const Position position = next_++;
  const Uuid connID = record.ticket.connID;
  const std::string key = record.key;
  enqueued_.insert(record.enqueuedAt);
  records_.emplace(position, std::move(record));
  auto& sameKey = byKey_[key];
  sameKey.insert(position);
  if (sameKey.size() == 1) addHead(position);  // the newest is the head only of a key alone
  auto& connection = byConnection_[connID];
  if (connection.all.empty()) turns_.emplace(position, connID);
  connection.all.insert(position);
}

BusinessQueue::Record BusinessQueue::take(Position position) {
  const auto found = records_.find(position);
  const Uuid connID = found->second.ticket.connID;
  auto sameKey = byKey_.find(found->second.key);
  if (*sameKey->second.begin() == position) {
    removeHead(position);
    sameKey->second.erase(position);
    if (!sameKey->second.empty()) addHead(*sameKey->second.begin());
  } else {
    sameKey->second.erase(position);
  }
  if (sameKey->second.empty()) byKey_.erase(sameKey);
  auto connection = byConnection_.find(connID);
  if (*connection->second.all.begin() == position) {
    turns_.erase({position, connID});
    connection->second.all.erase(position);
    if (!connection->second.all.empty()) turns_.emplace(*connection->second.all.begin(), connID);
  } else {
    connection->second.all.erase(position);
  }
  if (connection->second.all.empty()) byConnection_.erase(connection);
  enqueued_.erase(enqueued_.find(found->second.enqueuedAt));
  Record record = std::move(found->second);
  records_.erase(found);
  return record;
}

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

void BusinessQueue::clear() {
  records_.clear();
  byKey_.clear();
  byConnection_.clear();
  heads_.clear();
  turns_.clear();
  enqueued_.clear();
}

std::optional<support::Instant> BusinessQueue::earliestEnqueued() const {
  if (enqueued_.empty()) return std::nullopt;
  return *enqueued_.begin();
}

std::optional<BusinessQueue::Position> BusinessQueue::candidateOf(const Uuid& connID, const IsFree& isFree) const {
  const auto connection = byConnection_.find(connID);
  if (connection == byConnection_.end()) return std::nullopt;
  for (const Position position : connection->second.heads) {
    if (isFree(records_.at(position))) return position;
  }
  return std::nullopt;
}

std::optional<BusinessQueue::Position> BusinessQueue::firstEligible(const IsFree& isFree,
                                                                    const std::optional<Uuid>& last) const {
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
  for (std::size_t k = 0; k < turns_.size(); ++k) {
    ++turn;
    if (turn == turns_.end()) turn = turns_.begin();
    if (const auto candidate = candidateOf(turn->second, isFree)) return candidate;
  }
  return std::nullopt;
}

}  // namespace varn::connector
