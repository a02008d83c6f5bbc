// The replay window's nonce set of one key against a plain model (a list in
// admission order and a set): the same answers and the same size after every
// nonce, through many turns of the ring, with nonces drawn from small pools
// (repeats inside and outside the window) and in the counter order a sealing
// thread draws them.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <set>
#include <stdexcept>

#include "connector/ingress/nonce_window.h"

namespace varn::connector {
namespace nonce_window_test {

using Nonce = NonceWindow::Nonce;

struct Model {
  explicit Model(std::size_t capacity) : capacity(capacity) {}
  bool admit(const Nonce& nonce) {
    if (seen.contains(nonce)) return false;
    order.push_back(nonce);
    seen.insert(nonce);
    if (order.size() > capacity) {
      seen.erase(order.front());
      order.pop_front();
    }
    return true;
  }
  std::size_t capacity;
  std::deque<Nonce> order;
  std::set<Nonce> seen;
};

Nonce fromNumber(std::uint64_t number, std::uint32_t prefix = 0x5eed) {
  Nonce nonce{};
  for (std::size_t i = 0; i < 4; ++i) nonce[i] = static_cast<std::uint8_t>(prefix >> (8 * i));
  for (std::size_t i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(number >> (8 * (7 - i)));
  return nonce;
}

void expectSame(std::size_t capacity, const std::vector<Nonce>& nonces) {
  NonceWindow window(capacity);
  Model model(capacity);
  for (std::size_t i = 0; i < nonces.size(); ++i) {
    ASSERT_EQ(window.admit(nonces[i]), model.admit(nonces[i])) << "capacity " << capacity << ", nonce " << i;
    ASSERT_EQ(window.size(), model.order.size()) << "capacity " << capacity << ", nonce " << i;
  }
}

TEST(NonceWindow, AnswersAsAListAndASetWouldFromRandomPools) {
  struct Case {
    std::size_t capacity;
    std::uint64_t pool;  // distinct nonces drawn from
    std::size_t draws;
  };
  const Case cases[] = {
      {1, 3, 200},        // every new nonce pushes the last one out
      {2, 5, 400},        //
      {7, 10, 2000},      // a pool a little larger than the window: repeats on both sides of it
      {16, 40, 4000},     // at the first table's limit
      {64, 64, 2000},     // the pool fits: after the first of each, all are refused
      {100, 300, 20000},  // many turns of the ring, the table doubling on the way
      {4096, 6000, 60000},
  };
  std::mt19937_64 random(7);
  for (const Case& c : cases) {
    std::uniform_int_distribution<std::uint64_t> pick(0, c.pool - 1);
    std::vector<Nonce> nonces;
    for (std::size_t i = 0; i < c.draws; ++i) nonces.push_back(fromNumber(pick(random)));
    expectSame(c.capacity, nonces);
  }
}

TEST(NonceWindow, CounterNoncesAreForgottenAfterTheWindowAndRefusedWithinIt) {
  constexpr std::size_t capacity = 4096;
  std::vector<Nonce> nonces;
  for (std::uint64_t n = 0; n < 3 * capacity + 17; ++n) {
    nonces.push_back(fromNumber(n));
    // Now and then a box sent again: the last one, one near the window's far
    // edge and one just past it.
    if (n % 97 == 0) nonces.push_back(fromNumber(n));
    if (n % 89 == 0 && n >= capacity - 1) nonces.push_back(fromNumber(n - (capacity - 1)));
    if (n % 83 == 0 && n >= capacity) nonces.push_back(fromNumber(n - capacity));
  }
  // Two senders' sequences side by side, the same counters under other prefixes.
  for (std::uint64_t n = 0; n < 2 * capacity; ++n) {
    nonces.push_back(fromNumber(n, 1));
    nonces.push_back(fromNumber(n, 2));
  }
  expectSame(capacity, nonces);
}

TEST(NonceWindow, RefusesACapacityOutOfRange) {
  EXPECT_THROW(NonceWindow(0), std::invalid_argument);
  EXPECT_THROW(NonceWindow(NonceWindow::maxCapacity + 1), std::invalid_argument);
  NonceWindow largest(NonceWindow::maxCapacity);
  for (std::uint64_t n = 0; n < NonceWindow::maxCapacity + 10; ++n) ASSERT_TRUE(largest.admit(fromNumber(n)));
  EXPECT_EQ(largest.size(), NonceWindow::maxCapacity);
  EXPECT_FALSE(largest.admit(fromNumber(NonceWindow::maxCapacity + 9)));
  EXPECT_TRUE(largest.admit(fromNumber(9)));  // forgotten: the oldest ten were pushed out
}

}  // namespace nonce_window_test
}  // namespace varn::connector
