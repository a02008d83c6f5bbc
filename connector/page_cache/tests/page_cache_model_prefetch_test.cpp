// Model prefetch through scripted probes: the direct way without a capacity,
// the staged walk over providers and directories with one, the single drain
// held back until release, and retirement when the options epoch moves.

#include <gtest/gtest.h>

#include "connector/page_cache/tests/page_cache_fixture.h"

namespace page_cache_model_prefetch_test {

using namespace page_cache_fixture;
using connector::CreationOptionsProbe;
using support::testing::finishedValue;

CreationOptionsProbe plainList(std::vector<std::string> ids) {
  CreationOptionsProbe probe;
  probe.payload = listed(std::move(ids));
  return probe;
}

struct Prefetch : Fixture {
  explicit Prefetch(std::optional<std::int64_t> capacity) : Fixture(make(capacity)) { cache->drop("paseo", 3); }
  static Fixture::Options make(std::optional<std::int64_t> capacity) {
    Fixture::Options options;
    options.optionProbes = true;
    options.modelPrefetchCapacity = capacity;
    return options;
  }
  // The open probe calls' pages, oldest first.
  std::vector<std::string> openPages() const {
    std::vector<std::string> out;
    for (const auto& call : probeCalls) {
      if (!call->ended && !call->go.isOpen()) out.push_back(call->path);
    }
    return out;
  }
  void answerAll() {
    while (openProbeCalls() > 0) answerProbe(plainList({"m"}));
  }
};

TEST(ModelPrefetch, WithoutACapacityEveryMissingPageStartsInGridOrder) {
  Prefetch f(std::nullopt);
  f.seed("paseo", catalog({"/d1", "/d2"}), 3);
  ASSERT_EQ(f.openPages(), std::vector<std::string>{""});  // the provider list first
  f.answerProbe(plainList({"p1", "p2"}), "");
  // Two permits: the first two pages run, the others queue in order.
  EXPECT_EQ(f.openPages(), (std::vector<std::string>{"p1 /d1", "p2 /d1"}));
  f.answerProbe(plainList({"m"}), "p1 /d1");
  f.answerProbe(plainList({"m"}), "p2 /d1");
  EXPECT_EQ(f.openPages(), (std::vector<std::string>{"p1 /d2", "p2 /d2"}));
  f.answerAll();
  EXPECT_TRUE(f.logsOf("admit", "model-prefetch").empty());  // nothing was staged
}

TEST(ModelPrefetch, AStagedWalkRunsOneAtATimeAndGoesOnWhereItStopped) {
  Prefetch f(2);
  f.seed("paseo", catalog({"/d1", "/d2", "/d3"}), 3);
  f.answerProbe(plainList({"p1", "p2"}), "");
  EXPECT_EQ(f.openPages(), std::vector<std::string>{"p1 /d1"});  // one drain, one fetch
  f.answerProbe(plainList({"m"}), "p1 /d1");
  EXPECT_EQ(f.openPages(), std::vector<std::string>{"p2 /d1"});
  f.answerProbe(plainList({"m"}), "p2 /d1");
  EXPECT_TRUE(f.openPages().empty());
  const auto admitted = f.logsOf("admit", "model-prefetch");
  ASSERT_EQ(admitted.size(), 2u);
  EXPECT_EQ(admitted[0].outcome, "materialized");
  EXPECT_EQ(admitted[0].reason, "cold");
  const auto settled = f.logsOf("terminal", "model-prefetch");
  ASSERT_EQ(settled.size(), 2u);
  EXPECT_EQ(settled[1].outcome, "settled");
  EXPECT_EQ(settled[1].pendingCount, 0);

  // A fresh provider list stages the next two from the cursor: the second directory.
  f.cache->bumpOptionRead("paseo", std::nullopt, std::nullopt);
  auto reread = support::spawn(f.ioc.get_executor(), [&f]() {
    return f.cache->serveSnapshot("paseo", std::nullopt, std::nullopt, std::nullopt,
                                  connector::CreationOptionsRead::revalidate, std::nullopt);
  });
  f.pump();
  f.answerProbe(plainList({"p1", "p2"}), "");
  finishedValue(f.ioc, reread);
  EXPECT_EQ(f.openPages(), std::vector<std::string>{"p1 /d2"});
  f.answerAll();
  EXPECT_EQ(f.logsOf("admit", "model-prefetch").back().key, connector::digest8("paseo\np2\n/d2"));
  auto idle = support::spawn(f.ioc.get_executor(), [&f]() { return f.cache->waitForIdle(); });
  while (f.openGitCalls() > 0) f.answerGit(gitFacts("main"));
  f.pump();
  EXPECT_TRUE(idle.isDone());  // the drain ended and was counted out
}

TEST(ModelPrefetch, AnEpochRaiseRetiresTheQueueAndTheRunningFetch) {
  Prefetch f(4);
  f.seed("paseo", catalog({"/d1", "/d2"}), 3);
  f.answerProbe(plainList({"p1", "p2"}), "");
  ASSERT_EQ(f.openPages(), std::vector<std::string>{"p1 /d1"});
  f.cache->invalidateOptions("paseo", 1);
  f.pump();
  const auto retired = f.logsOf("retire", "model-prefetch");
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0].outcome, "awaiting-terminal");
  EXPECT_EQ(retired[0].reason, "epoch");
  EXPECT_EQ(retired[0].removed, 3);
  EXPECT_EQ(retired[0].pendingCount, 0);
  EXPECT_EQ(retired[0].materializedCount, 1);
  if (f.openProbeCalls() > 0) f.answerProbe(plainList({"m"}));
  const auto terminal = f.logsOf("terminal", "model-prefetch");
  ASSERT_EQ(terminal.size(), 1u);
  EXPECT_EQ(terminal[0].outcome, "retired");
  EXPECT_TRUE(f.openPages().empty());
}

TEST(ModelPrefetch, APathThatLeavesTheCatalogTakesItsStagedPrefetchesAndModelPagesWithIt) {
  Prefetch f(4);
  f.seed("paseo", catalog({"/d1", "/d2", "/d3"}), 3);
  f.answerProbe(plainList({"p1"}), "");
  f.answerProbe(plainList({"m"}), "p1 /d1");  // stored
  ASSERT_EQ(f.openPages(), std::vector<std::string>{"p1 /d2"});  // running; "p1 /d3" staged

  f.run(f.cache->noteMachinesChanged("paseo"));
  f.pump();
  f.answerDirectory(catalog({"/d2"}));

  const auto retired = f.logsOf("retire", "model-prefetch");
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0].reason, "path-removed");
  EXPECT_EQ(retired[0].outcome, "queue-cleared");  // the running page's path stays
  EXPECT_EQ(retired[0].removed, 1);
  const auto dropped = f.logsOf("drop", "models");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].reason, "path-removed");
  EXPECT_EQ(dropped[0].entryCount, 1);
  EXPECT_EQ(dropped[0].state, "invalidated");

  f.answerProbe(plainList({"m"}), "p1 /d2");
  EXPECT_TRUE(f.openPages().empty());  // "p1 /d3" never runs
}

}  // namespace page_cache_model_prefetch_test
