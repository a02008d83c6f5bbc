// The indexed business queue against the plain rule it must answer like: a
// walk of the whole queue (only the oldest record of a key, only free keys,
// each connection's oldest such record, turns in order of first appearance
// after the connection that started last). Random pushes, starts, finishes and
// removals; every pick is compared.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_set>

#include "connector/scheduling/business_queue.h"

namespace business_queue_test {

using namespace varn::connector;
using varn::support::Instant;
using varn::support::Uuid;
using Record = BusinessQueue::Record;
using Position = BusinessQueue::Position;

std::optional<Position> plainRule(const std::map<Position, Record>& queue, const BusinessQueue::IsFree& isFree,
                                  const std::optional<Uuid>& last) {
  std::unordered_set<std::string> seenKeys;
  std::map<Uuid, Position> candidateOf;
  std::optional<Position> first;
  std::vector<Uuid> ring;
  for (const auto& [position, record] : queue) {
    const Uuid& conn = record.ticket.connID;
    if (std::find(ring.begin(), ring.end(), conn) == ring.end()) ring.push_back(conn);
    if (!seenKeys.insert(record.key).second) continue;
    if (!isFree(record) || candidateOf.contains(conn)) continue;
    candidateOf.emplace(conn, position);
    if (!first) first = position;
  }
  if (!first) return std::nullopt;
  const auto at = last ? std::find(ring.begin(), ring.end(), *last) : ring.end();
  if (at == ring.end()) return first;
  const std::size_t p = static_cast<std::size_t>(at - ring.begin());
  for (std::size_t k = 1; k <= ring.size(); ++k) {
    const auto found = candidateOf.find(ring[(p + k) % ring.size()]);
    if (found != candidateOf.end()) return found->second;
  }
  return std::nullopt;
}

TEST(BusinessQueue, PicksLikeTheWalkOfTheWholeQueue) {
  // Pushes in half the steps keep a queue of many records; in a fifth of
  // them the queue is often empty or holds one record, alone (not indexed)
  // or left over from a longer queue.
  for (const auto& [seed, pushWeight] : std::vector<std::pair<unsigned, int>>{
           {1u, 5}, {2u, 5}, {3u, 5}, {4u, 5}, {5u, 5}, {6u, 2}, {7u, 2}}) {
    std::mt19937 random(seed);
    const auto roll = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<Uuid> conns;
    for (int i = 0; i < 7; ++i) conns.push_back(Uuid::random());
    BusinessQueue queue;
    std::map<std::string, int> exclusive, shared;
    std::vector<Record> running;
    std::optional<Uuid> last;
    const BusinessQueue::IsFree isFree = [&](const Record& record) {
      if (exclusive[record.key] > 0) return false;
      return !record.exclusive || shared[record.key] == 0;
    };
    int picks = 0;
    for (int step = 0; step < 3000; ++step) {
      const int op = roll(10);
      if (op < pushWeight) {
        Record record;
        record.ticket.connID = conns[static_cast<std::size_t>(roll(7))];
        record.key = "k" + std::to_string(roll(6));
        record.exclusive = roll(3) != 0;
        record.enqueuedAt = Instant{} + std::chrono::seconds(roll(1000));
        queue.push(std::move(record));
      } else if (op < 8) {
        const auto expected = plainRule(queue.records(), isFree, last);
        ASSERT_EQ(queue.firstEligible(isFree, last), expected) << "seed " << seed << " step " << step;
        if (expected) {
          Record started = queue.take(*expected);
          ++(started.exclusive ? exclusive : shared)[started.key];
          last = started.ticket.connID;
          running.push_back(std::move(started));
          ++picks;
        }
      } else if (op == 8 && !running.empty()) {
        const auto index = static_cast<std::size_t>(roll(static_cast<int>(running.size())));
        --(running[index].exclusive ? exclusive : shared)[running[index].key];
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(index));
      } else if (!queue.empty()) {
        // A removal from the middle: expiry, a cancel target, retirement.
        auto it = queue.records().begin();
        std::advance(it, roll(static_cast<int>(queue.size())));
        queue.take(it->first);
      }
      std::optional<Instant> earliest;
      for (const auto& [position, record] : queue.records()) {
        if (!earliest || record.enqueuedAt < *earliest) earliest = record.enqueuedAt;
      }
      ASSERT_EQ(queue.earliestEnqueued(), earliest);
    }
    EXPECT_GT(picks, 100) << seed;
  }
}

TEST(BusinessQueue, TakeIfKeepsTheOrderOfTheRest) {
  BusinessQueue queue;
  const Uuid a = Uuid::random(), b = Uuid::random();
  for (int i = 0; i < 6; ++i) {
    Record record;
    record.ticket.connID = i % 2 == 0 ? a : b;
    record.key = "k" + std::to_string(i);
    queue.push(std::move(record));
  }
  const auto taken = queue.takeIf([&](const Record& record) { return record.ticket.connID == a; });
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].key, "k0");
  EXPECT_EQ(taken[2].key, "k4");
  std::vector<std::string> rest;
  for (const auto& [position, record] : queue.records()) rest.push_back(record.key);
  EXPECT_EQ(rest, (std::vector<std::string>{"k1", "k3", "k5"}));
  // With A gone from the turns, the oldest startable record comes first.
  EXPECT_EQ(queue.records().at(*queue.firstEligible([](const Record&) { return true; }, a)).key, "k1");
  queue.clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.earliestEnqueued(), std::nullopt);
}

}  // namespace business_queue_test
