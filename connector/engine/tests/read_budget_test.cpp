// Read budget replacement: the document's bytes, who receives it, and a push
// superseded before its write.

#include <gtest/gtest.h>

#include "connector/engine/engine_notices.h"
#include "connector/engine/tests/engine_fakes.h"

namespace read_budget_test {

using namespace engine_fakes;
using namespace varn;

// Copies the writes out under the transports' lock, in the order they were made, so the
// comparisons below run on a snapshot with the lock released. Each entry pairs the receiving
// connection with its plaintext.
std::vector<std::pair<support::Uuid, std::string>> written(Harness& h) {
  std::lock_guard lock(h.transports->mutex);
  std::vector<std::pair<support::Uuid, std::string>> out;
  for (const auto& w : h.transports->written) out.emplace_back(w.connID, support::toString(w.plaintext));
  return out;
}

TEST(ReadBudget, CapableSessionsReceiveEachNewBudget) {
  Harness h;
  const support::Uuid capable = addSession(h.core(), [](Session& s) { s.readBudget = true; }).connID;
  addSession(h.core());  // never declared the capability
  // Absent and zero differ on the wire: the second value is nullopt and its key is missing, while
  // the last is 0 and arrives as "0".
  h.engine->replaceReadBudget(pairing::ReadBudgetSnapshot{1500, std::nullopt, 250, 0});
  h.poll();
  EXPECT_EQ(written(h), (std::vector<std::pair<support::Uuid, std::string>>{
                            {capable, R"({"agentModel":"250","catalog":"1500","creation":"0","kind":"readBudget","revision":"1","v":1})"}}));
  // All four absent: only kind, revision and v.
  h.engine->replaceReadBudget(pairing::ReadBudgetSnapshot{});
  h.poll();
  ASSERT_EQ(written(h).size(), 2u);
  EXPECT_EQ(written(h)[1].second, R"({"kind":"readBudget","revision":"2","v":1})");
}

TEST(ReadBudget, ASupersededPushIsDroppedAndANewSessionGetsTheCurrentOne) {
  Harness h;
  // No capable session: the revision still moves.
  h.engine->replaceReadBudget(pairing::ReadBudgetSnapshot{100, std::nullopt, std::nullopt, std::nullopt});
  h.poll();
  EXPECT_TRUE(written(h).empty());
  // This session joins after revision 1 was pushed, so it gets that budget only through the
  // explicit send on the next line.
  const support::Uuid conn = addSession(h.core(), [](Session& s) { s.readBudget = true; }).connID;
  h.run(h.core().notices().sendCurrentReadBudget(conn));
  ASSERT_EQ(written(h).size(), 1u);
  EXPECT_EQ(written(h)[0].second, R"({"catalog":"100","kind":"readBudget","revision":"1","v":1})");
  // Two replacements before either is written: only the newer one arrives.
  h.engine->replaceReadBudget(pairing::ReadBudgetSnapshot{200, std::nullopt, std::nullopt, std::nullopt});
  // The two replacements take revisions 2 and 3 at once, before the poll writes anything. The push
  // for 2 is then abandoned with requestRetired, and the only new write carries 3.
  h.engine->replaceReadBudget(pairing::ReadBudgetSnapshot{300, std::nullopt, std::nullopt, std::nullopt});
  h.poll();
  ASSERT_EQ(written(h).size(), 2u);
  EXPECT_EQ(written(h)[1].second, R"({"catalog":"300","kind":"readBudget","revision":"3","v":1})");
  std::lock_guard lock(h.transports->mutex);
  EXPECT_EQ(h.transports->abandoned, std::vector<std::string>{"requestRetired"});
}

TEST(ReadBudget, TheRevisionSaturatesAtItsCeiling) {
  Harness h;
  addSession(h.core(), [](Session& s) { s.readBudget = true; });
  // One below the ceiling, so the first replacement reaches UINT64_MAX and the second must stay
  // there; a plain increment would wrap to 0 and look older than every earlier revision.
  h.core().withState([](EngineBox& box) { box.readBudgetRevision = UINT64_MAX - 1; });
  h.engine->replaceReadBudget(pairing::ReadBudgetSnapshot{});
  h.engine->replaceReadBudget(pairing::ReadBudgetSnapshot{});
  EXPECT_EQ(h.core().withState([](EngineBox& box) { return box.readBudgetRevision; }), UINT64_MAX);
  h.poll();
  // Both pushes carry the same revision here, so the case checks the last write and leaves open
  // how many there were.
  const auto all = written(h);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().second, R"({"kind":"readBudget","revision":"18446744073709551615","v":1})");
}

}  // namespace read_budget_test
