/*
 * Checks the JSON records exchanged for host setup, in two layers. Decoding throws when a field is
 * missing or has an unreadable value, whereas isValid judges a record that was decoded but may
 * still break a rule, so code that receives a record needs both steps. Golden texts fix the key
 * order and the treatment of absent values, and a snapshot is sent through both directions. The
 * last test covers which invalidations are valid and when a newer one replaces an older one.
 */
#include <gtest/gtest.h>

#include "pairing/host_setup_wire.h"
#include "pairing/tests/wire_test_helpers.h"
#include "support/json_codec.h"

namespace varn::pairing {
namespace host_setup_wire_test {

namespace Setup = HostSetupWire;
using Kind = Setup::Invalidation::Kind;
using support::decodeJsonText;
using support::encodeJsonText;
using testing::uuid;

// Parsed from lower case while kIDText is upper case, so the golden texts also fix the case in
// which UUIDs are written.
const support::Uuid kID = uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
const std::string kIDText = "0F8FAD5B-D9CB-469F-A165-70867728950E";

TEST(HostSetupWire, GoldenRecords) {
  // The caller passes only the ID; the record fills in its own kind.
  EXPECT_EQ(encodeJsonText(Setup::Watch(kID)), R"({"kind":"hostSetupWatch","operation":")" + kIDText + R"("})");
  EXPECT_EQ(encodeJsonText(Setup::Mutation(kID, support::toBytes("{}"))),
            R"({"id":")" + kIDText + R"(","kind":"hostSetupMutation","payload":"e30="})");
  // An absent payload is left out of the text rather than written as null.
  EXPECT_EQ(encodeJsonText(Setup::Receipt{kID, Setup::Outcome::applied, std::nullopt}),
            R"({"id":")" + kIDText + R"(","outcome":"applied"})");
  // The revision is the largest unsigned 64-bit value. A detour through a double would round it,
  // and both the golden text and the round trip below would fail.
  const Setup::Invalidation projects{Kind::projects, "paseo", 18446744073709551615u, true, support::toBytes("c")};
  EXPECT_EQ(encodeJsonText(projects),
            R"({"ecosystem":"paseo","kind":"projects","online":true,"projectCatalog":"Yw==","revision":18446744073709551615})");
  // The lists left empty here are still written, as [], because the decoder insists on their
  // presence.
  Setup::Snapshot snapshot;
  snapshot.instance = kID;
  snapshot.invalidations.push_back(projects);
  snapshot.configs.push_back(support::toBytes("a"));
  const std::string snapshotJson = encodeJsonText(snapshot);
  EXPECT_EQ(snapshotJson, R"({"cancellations":[],"configs":["YQ=="],"instance":")" + kIDText +
                              R"(","invalidations":[{"ecosystem":"paseo","kind":"projects","online":true,)"
                              R"("projectCatalog":"Yw==","revision":18446744073709551615}],"pending":[]})");
  EXPECT_EQ(decodeJsonText<Setup::Snapshot>(snapshotJson), snapshot);
}

TEST(HostSetupWire, DecodingAndValidity) {
  const std::string op = R"("operation":")" + kIDText + R"(")";
  EXPECT_TRUE(decodeJsonText<Setup::Watch>(R"({"kind":"hostSetupWatch",)" + op + "}").isValid());
  // A wrong kind still decodes and is caught by isValid alone, while a missing kind, tried next,
  // already throws.
  EXPECT_FALSE(decodeJsonText<Setup::Watch>(R"({"kind":"watch",)" + op + "}").isValid());
  EXPECT_THROW(decodeJsonText<Setup::Watch>("{" + op + "}"), support::DecodeError);
  EXPECT_THROW(decodeJsonText<Setup::Watch>(R"({"kind":"hostSetupWatch","operation":"nope"})"), support::DecodeError);

  const std::string id = R"("id":")" + kIDText + R"(")";
  // An empty payload is readable but not valid. One zero byte, "AA==" below, is enough to make it
  // valid.
  const auto empty = decodeJsonText<Setup::Mutation>(R"({"kind":"hostSetupMutation",)" + id + R"(,"payload":""})");
  EXPECT_TRUE(empty.payload.empty());
  EXPECT_FALSE(empty.isValid());
  EXPECT_TRUE(decodeJsonText<Setup::Mutation>(R"({"kind":"hostSetupMutation",)" + id + R"(,"payload":"AA=="})").isValid());
  EXPECT_THROW(decodeJsonText<Setup::Mutation>(R"({"kind":"hostSetupMutation",)" + id + R"(,"payload":"A"})"),
               support::DecodeError);

  // "unknown" is an outcome of its own, not a fallback: an unlisted word such as "pending" throws.
  EXPECT_EQ(decodeJsonText<Setup::Receipt>("{" + id + R"(,"outcome":"unknown"})").payload, std::nullopt);
  EXPECT_THROW(decodeJsonText<Setup::Receipt>("{" + id + R"(,"outcome":"pending"})"), support::DecodeError);

  const std::string instance = R"("instance":")" + kIDText + R"(")";
  // Lacks only configs, so the exception shows that an absent list is not read as an empty one.
  EXPECT_THROW(decodeJsonText<Setup::Snapshot>("{" + instance + R"(,"pending":[],"cancellations":[],"invalidations":[]})"),
               support::DecodeError);
  const auto bare = decodeJsonText<Setup::Snapshot>(
      "{" + instance + R"(,"configs":[],"pending":[],"cancellations":[],"invalidations":[]})");
  // Optional parts that were not in the input must leave no trace when the snapshot is written
  // again.
  EXPECT_EQ(encodeJsonText(bare).find("needs"), std::string::npos);
  EXPECT_EQ(encodeJsonText(bare).find("directory"), std::string::npos);
  EXPECT_THROW(decodeJsonText<Setup::Invalidation>(R"({"kind":"repos","ecosystem":"paseo","revision":1})"),
               support::DecodeError);
}

TEST(HostSetupWire, InvalidationRules) {
  // Which ecosystems are allowed depends on the kind, and names are case-sensitive. online must be
  // set for projects and unset for providers, even when its value would be false. Revision 0 is
  // refused.
  const struct {
    Setup::Invalidation invalidation;
    bool valid;
  } cases[] = {
      {{Kind::projects, "paseo", 1, false, {}}, true},
      {{Kind::projects, "happy", 1, true, {}}, true},
      {{Kind::projects, "opencode", 1, true, {}}, true},
      {{Kind::projects, "herdr", 1, true, {}}, false},
      {{Kind::projects, "paseo", 1, std::nullopt, {}}, false},
      {{Kind::providers, "paseo", 1, std::nullopt, {}}, true},
      {{Kind::providers, "paseo", 1, true, {}}, false},
      {{Kind::providers, "happy", 1, std::nullopt, {}}, false},
      {{Kind::git, "happy", 2, std::nullopt, {}}, true},
      {{Kind::git, "opencode", 2, std::nullopt, {}}, false},
      {{Kind::git, "Paseo", 2, std::nullopt, {}}, false},
      {{Kind::git, "paseo", 0, std::nullopt, {}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.invalidation.isValid(), c.valid) << c.invalidation.key() << " " << c.invalidation.revision;
  }
  // The key joins kind and ecosystem without the revision, so revisions 5 and 6 share "git:paseo".
  // Only a higher revision supersedes; an equal one does not, so a repeated record replaces
  // nothing.
  const Setup::Invalidation five{Kind::git, "paseo", 5, std::nullopt, {}};
  EXPECT_EQ(five.key(), "git:paseo");
  EXPECT_FALSE(five.isSupersededBy(five));
  EXPECT_TRUE(five.isSupersededBy(Setup::Invalidation{Kind::git, "paseo", 6, std::nullopt, {}}));
}

}  // namespace host_setup_wire_test
}  // namespace varn::pairing
