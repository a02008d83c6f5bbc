// Read budget replacement: the document's bytes, who receives it, and a push
// superseded before its write.

#include <gtest/gtest.h>

#include "connector/engine/tests/engine_fakes.h"
#include "connector/lane/core/lane_read_budget.h"

namespace lane_read_budget_test {

using namespace engine_fakes;
using namespace varn;
using varn::connector::LaneReadBudget;

LaneReadBudget& budget(Harness& h) { return *h.slots.readBudget; }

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
  budget(h).replace(pairing::ReadBudgetSnapshot{1500, std::nullopt, 250, 0});
  h.poll();
  EXPECT_EQ(written(h), (std::vector<std::pair<support::Uuid, std::string>>{
                            {capable, R"({"agentModel":"250","catalog":"1500","creation":"0","kind":"readBudget","revision":"1","v":1})"}}));
  // All four absent: only kind, revision and v.
  budget(h).replace(pairing::ReadBudgetSnapshot{});
  h.poll();
  ASSERT_EQ(written(h).size(), 2u);
  EXPECT_EQ(written(h)[1].second, R"({"kind":"readBudget","revision":"2","v":1})");
}

TEST(ReadBudget, ASupersededPushIsDroppedAndANewSessionGetsTheCurrentOne) {
  Harness h;
  // No capable session: the revision still moves.
  budget(h).replace(pairing::ReadBudgetSnapshot{100, std::nullopt, std::nullopt, std::nullopt});
  h.poll();
  EXPECT_TRUE(written(h).empty());
  const support::Uuid conn = addSession(h.core(), [](Session& s) { s.readBudget = true; }).connID;
  h.run(budget(h).sendCurrent(conn));
  ASSERT_EQ(written(h).size(), 1u);
  EXPECT_EQ(written(h)[0].second, R"({"catalog":"100","kind":"readBudget","revision":"1","v":1})");
  // Two replacements before either is written: only the newer one arrives.
  budget(h).replace(pairing::ReadBudgetSnapshot{200, std::nullopt, std::nullopt, std::nullopt});
  budget(h).replace(pairing::ReadBudgetSnapshot{300, std::nullopt, std::nullopt, std::nullopt});
  h.poll();
  ASSERT_EQ(written(h).size(), 2u);
  EXPECT_EQ(written(h)[1].second, R"({"catalog":"300","kind":"readBudget","revision":"3","v":1})");
  std::lock_guard lock(h.transports->mutex);
  EXPECT_EQ(h.transports->abandoned, std::vector<std::string>{"requestRetired"});
}

TEST(ReadBudget, AFreshEngineHasTheEmptyBudgetAtRevisionZero) {
  Harness h;
  budget(h).with([](const LaneReadBudget::State& state) {
    EXPECT_EQ(state.snapshot, pairing::ReadBudgetSnapshot{});
    EXPECT_EQ(state.revision, 0u);
  });
}

TEST(ReadBudget, TheRevisionSaturatesAtItsCeiling) {
  Harness h;
  addSession(h.core(), [](Session& s) { s.readBudget = true; });
  budget(h).with([](LaneReadBudget::State& state) { state.revision = UINT64_MAX - 1; });
  budget(h).replace(pairing::ReadBudgetSnapshot{});
  budget(h).replace(pairing::ReadBudgetSnapshot{});
  EXPECT_EQ(budget(h).with([](const LaneReadBudget::State& state) { return state.revision; }), UINT64_MAX);
  h.poll();
  const auto all = written(h);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().second, R"({"kind":"readBudget","revision":"18446744073709551615","v":1})");
}

}  // namespace lane_read_budget_test
