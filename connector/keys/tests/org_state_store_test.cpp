// The organisation state: last writer wins, the file's order, failed saves
// and what `load` makes of a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include "connector/keys/org_state_store.h"
#include "connector/keys/tests/keys_test_support.h"

namespace varn::connector {
namespace org_state_store_test {

using keys_testing::CapturedLog;
using keys_testing::fileText;
using keys_testing::TemporaryDirectory;
using keys_testing::writeText;
namespace fs = std::filesystem;

// The device has a default, so a test names it only where it matters.
OrgStateEntry entry(std::string host, std::string agent, bool archived, std::int64_t at, std::string device = "d1") {
  return OrgStateEntry{domain::ConversationKey{std::move(host), std::move(agent)}, archived, at, std::move(device)};
}

TEST(OrgStateStore, LastWriterWinsInHostAndAgentOrder) {
  TemporaryDirectory temp;
  CapturedLog log;
  OrgStateStore store(temp.sub("org-state"), log.sink());
  EXPECT_TRUE(store.snapshot().empty());
  // The entries arrive out of order on purpose; the snapshot below must be sorted by host first
  // and then by agent.
  store.set(entry("h2", "a", true, 10));
  store.set(entry("h1", "b", true, 10));
  store.set(entry("h1", "a", false, 10));
  store.set(entry("h1", "a", true, 10));  // equal time: the stored entry stays
  // apply returns the entry that holds after the call. Time 9 loses to the stored 10, so the
  // stored entry comes back; time 11 wins on the next line and comes back itself.
  EXPECT_EQ(store.apply(entry("h1", "b", false, 9)), entry("h1", "b", true, 10));
  EXPECT_EQ(store.apply(entry("h1", "b", false, 11, "d2")), entry("h1", "b", false, 11, "d2"));
  const std::vector<OrgStateEntry> expected{entry("h1", "a", false, 10), entry("h1", "b", false, 11, "d2"),
                                            entry("h2", "a", true, 10)};
  EXPECT_EQ(store.snapshot(), expected);
  // The first 71 characters reach just past the first entry's key. They show the names inside each
  // object in alphabetical order and h1/a as the first entry, as in the snapshot.
  EXPECT_EQ(fileText(store.filePath()).substr(0, 71),
            R"([{"archived":false,"deviceID":"d1","key":{"agentID":"a","hostID":"h1"},)");
  // A second store on the same folder has only the file to go by, so this proves that the sets
  // were saved.
  OrgStateStore reloaded(temp.sub("org-state"), log.sink());
  reloaded.load();
  EXPECT_EQ(reloaded.snapshot(), expected);
  EXPECT_TRUE(log.entries.empty());
}

TEST(OrgStateStore, APageIsOneDevicesEntriesOfOneHostAfterAnAgentInAgentOrder) {
  TemporaryDirectory temp;
  CapturedLog log;
  OrgStateStore store(temp.sub("org-state"), log.sink());
  // Five agents of the same host and device, set out of order.
  for (const char* agent : {"c", "a", "d", "b", "e"}) store.set(entry("h1", agent, true, 1));
  store.set(entry("h1", "bb", true, 1, "d2"));  // the host's, another device's
  store.set(entry("h0", "z", true, 1));
  store.set(entry("h10", "a", true, 1));  // a host id the wanted one begins
  const auto agents = [](const std::vector<OrgStateEntry>& page) {
    std::string out;
    for (const auto& e : page) out += e.key.agentID + " ";
    return out;
  };
  EXPECT_EQ(agents(store.page("h1", "d1", std::nullopt, 10)), "a b c d e ");
  EXPECT_EQ(agents(store.page("h1", "d1", std::nullopt, 2)), "a b ");
  // The given agent is itself left out, so the page after b begins at c. The other device's bb
  // sorts between them but is skipped, and it takes none of the two places.
  EXPECT_EQ(agents(store.page("h1", "d1", std::string("b"), 2)), "c d ");
  // The starting point need not exist: ba sorts after b and before c, so the page still begins at
  // c.
  EXPECT_EQ(agents(store.page("h1", "d1", std::string("ba"), 10)), "c d e ");
  EXPECT_EQ(agents(store.page("h1", "d1", std::string("e"), 10)), "");
  EXPECT_EQ(agents(store.page("h1", "d2", std::nullopt, 10)), "bb ");
  EXPECT_EQ(agents(store.page("h2", "d1", std::nullopt, 10)), "");
}

TEST(OrgStateStore, AFailedSaveDropsTheChange) {
  TemporaryDirectory temp;
  CapturedLog log;
  // With a plain file as its parent, the store's folder cannot be created, so every save fails.
  writeText(temp.path() / "blocker", "a file where the folder should be");
  OrgStateStore store(temp.sub("blocker/org"), log.sink());
  // set swallows the failure and logs it, while apply throws it to the caller. That is why the log
  // holds one entry after both calls.
  store.set(entry("h", "a", true, 1));
  EXPECT_THROW(store.apply(entry("h", "a", true, 1)), std::exception);
  // Memory follows the disk: a change that could not be saved is not visible either.
  EXPECT_TRUE(store.snapshot().empty());
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_TRUE(log.entries[0].message.starts_with("org-state.json persist failed: "));
  EXPECT_EQ(log.entries[0].category, "connector.orgstate");
}

TEST(OrgStateStore, LoadKeepsTheNewestOfDuplicatesAndLeavesACorruptFileAlone) {
  TemporaryDirectory temp;
  CapturedLog log;
  OrgStateStore store(temp.path().string(), log.sink());
  store.load();  // no file: nothing, no log
  EXPECT_TRUE(log.entries.empty());
  // For agent a both times are 5, so the first entry stays; for b the time 2 beats 1, so the later
  // one wins. The names stand in another order than the store writes them, which must not matter
  // to load.
  writeText(store.filePath(),
            R"([{"key":{"hostID":"h","agentID":"a"},"archived":true,"updatedAt":5,"deviceID":"first"},)"
            R"({"key":{"hostID":"h","agentID":"a"},"archived":false,"updatedAt":5,"deviceID":"second"},)"
            R"({"key":{"hostID":"h","agentID":"b"},"archived":false,"updatedAt":1,"deviceID":"x"},)"
            R"({"key":{"hostID":"h","agentID":"b"},"archived":true,"updatedAt":2,"deviceID":"y"}])");
  store.load();
  EXPECT_EQ(store.snapshot(), (std::vector<OrgStateEntry>{entry("h", "a", true, 5, "first"), entry("h", "b", true, 2, "y")}));
  // This is valid JSON but not an array, and it counts as corrupt all the same.
  writeText(store.filePath(), R"({"not":"an array"})");
  // A new store is used because the first still holds the entries it loaded.
  OrgStateStore fresh(temp.path().string(), log.sink());
  fresh.load();
  EXPECT_TRUE(fresh.snapshot().empty());
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_TRUE(log.entries[0].message.starts_with("org-state.json corrupt, starting empty: "));
  // load must not write the empty state back over a file it could not read.
  EXPECT_EQ(fileText(store.filePath()), R"({"not":"an array"})");
}

}  // namespace org_state_store_test
}  // namespace varn::connector
