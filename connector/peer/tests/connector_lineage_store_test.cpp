// The lineage store over a real user-defaults file.
#include <gtest/gtest.h>

#include "connector/engine/bridging_preferences.h"
#include "connector/peer/connector_lineage_store.h"
#include "git/tests/git_test_support.h"

namespace connector_lineage_store_test {

using namespace varn;
using namespace varn::connector;

// Member order matters: the directory must exist before the defaults file is opened, and the store
// needs both defaults and clock. Destruction runs in reverse, so the directory goes last.
struct Fixture {
  git::testing::TempDir dir;
  std::shared_ptr<UserDefaults> defaults = UserDefaults::open(dir / "defaults.plist");
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  ConnectorLineageStore store{defaults, clock};
};

TEST(ConnectorLineageStore, RecordsTrimmedUniqueFingerprintsAndKeepsTheNewestTwenty) {
  Fixture f;
  EXPECT_TRUE(f.store.fingerprints().empty());
  f.store.record("  aaaa\n");
  // Keeps the raw stored text, which would show a changed time stamp that fingerprints() does not.
  const std::optional<std::string> first = f.defaults->string(ConnectorLineageStore::defaultsKey);
  // Without this step a renewed stamp could equal the old one and go unnoticed.
  f.clock->advance(std::chrono::seconds(5));
  f.store.record("aaaa");
  f.store.record(" \n ");
  f.store.record("");
  EXPECT_EQ(f.defaults->string(ConnectorLineageStore::defaultsKey), first);  // the first time stamp stays
  EXPECT_EQ(f.store.fingerprints(), std::vector<std::string>{"aaaa"});
  // With "aaaa" this makes 21 entries, one above the limit, so the oldest drops out and "fp-0"
  // comes first.
  for (int i = 0; i < 20; ++i) f.store.record("fp-" + std::to_string(i));
  const std::vector<std::string> kept = f.store.fingerprints();
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front(), "fp-0");
  EXPECT_EQ(kept.back(), "fp-19");
  // A second store over the same file reads the same list.
  ConnectorLineageStore again(UserDefaults::open(f.dir / "defaults.plist"));
  EXPECT_EQ(again.fingerprints(), kept);
}

TEST(ConnectorLineageStore, AnUnreadableValueReadsEmptyAndIsReplaced) {
  Fixture f;
  // Valid JSON of the wrong shape: an object where a list is expected.
  ASSERT_TRUE(f.defaults->setString(ConnectorLineageStore::defaultsKey, R"({"not":"a list"})"));
  EXPECT_TRUE(f.store.fingerprints().empty());
  f.store.record("bbbb");
  EXPECT_EQ(f.store.fingerprints(), std::vector<std::string>{"bbbb"});
}

}  // namespace connector_lineage_store_test
