#include "relay/relay_timeline_bootstrap.h"

#include <gtest/gtest.h>

#include "relay/relay_timeline_bootstrap_impl.h"
#include "support/json_codec.h"

namespace varn::relay {
namespace relay_timeline_bootstrap_test {

using support::DecodeError;

// A small projection and permissions record standing in for the connector's.
struct Head {
  std::string agent;
  friend bool operator==(const Head&, const Head&) = default;
  static auto jsonFields() { return support::FieldTable{support::field("agent", &Head::agent)}; }
};

struct Permissions {
  std::string agentID;
  support::Date updatedAt{};
  friend bool operator==(const Permissions&, const Permissions&) = default;
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &Permissions::agentID),
                      support::field("updatedAt", &Permissions::updatedAt)};
  }
};

using Bootstrap = RelayTimelineBootstrap<Head>;
using Frame = RelayTimelinePermissionFrame<Permissions>;

std::string text(const support::Bytes& bytes) { return support::toString(bytes); }

TEST(RelayTimelineHeadMode, OnlyTheTwoRawValuesAreHeadModes) {
  EXPECT_EQ(relayTimelineHeadMode("backfill/v1"), RelayTimelineHeadMode::backfill);
  EXPECT_EQ(relayTimelineHeadMode("compact-watch/v1"), RelayTimelineHeadMode::compactWatch);
  for (const char* other : {"backfill", "Backfill/v1", "backfill/v2", "compact-watch/v1 ", ""}) {
    EXPECT_EQ(relayTimelineHeadMode(other), std::nullopt) << other;
  }
  EXPECT_EQ(support::rawValue(RelayTimelineHeadMode::compactWatch), "compact-watch/v1");
}

TEST(RelayTimelineBootstrap, WritesFlagAndModeOnlyWhenSet) {
  EXPECT_EQ(support::encodeJsonText(Bootstrap{0, Head{"a1"}, std::nullopt, std::nullopt}),
            R"({"cursor":0,"projection":{"agent":"a1"}})");
  EXPECT_EQ(support::encodeJsonText(Bootstrap{0, Head{"a1"}, true, RelayTimelineHeadMode::backfill}),
            R"({"cursor":0,"mode":"backfill/v1","projection":{"agent":"a1"},"snapshotOnly":true})");
}

TEST(RelayTimelineBootstrap, DecodesFlagsAsWrittenAndRefusesOtherModes) {
  const auto decoded = support::decodeJsonText<Bootstrap>(
      R"({"cursor":18446744073709551615,"projection":{"agent":"a"},"snapshotOnly":false,"mode":null})");
  EXPECT_EQ(decoded.cursor, UINT64_MAX);
  EXPECT_EQ(decoded.snapshotOnly, false);  // set, and false: not absent
  EXPECT_EQ(decoded.mode, std::nullopt);

  struct Case {
    const char* json;
    support::DecodeErrorKind kind;
  };
  for (const Case& c : {
           Case{R"({"cursor":0,"projection":{"agent":"a"},"mode":"backfill/v2"})",
                support::DecodeErrorKind::dataCorrupted},
           Case{R"({"cursor":0,"projection":{"agent":"a"},"mode":"Backfill/v1"})",
                support::DecodeErrorKind::dataCorrupted},
           Case{R"({"projection":{"agent":"a"}})", support::DecodeErrorKind::keyNotFound},
           Case{R"({"cursor":0})", support::DecodeErrorKind::keyNotFound},
           Case{R"({"cursor":"0","projection":{"agent":"a"}})", support::DecodeErrorKind::typeMismatch},
       }) {
    try {
      support::decodeJsonText<Bootstrap>(c.json);
      ADD_FAILURE() << "decoded " << c.json;
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.json << ": " << e.what();
    }
  }
}

TEST(RelayTimelinePermissionFrame, EncodesVersionOneWithIsoDates) {
  const Frame frame("paseo", Permissions{"agent-1", support::Date{736214400}});
  EXPECT_EQ(frame.v, 1);
  EXPECT_EQ(text(frame.encode()),
            R"({"eco":"paseo","permissions":{"agentID":"agent-1","updatedAt":"2024-05-01T00:00:00Z"},"v":1})");
  EXPECT_EQ(Frame::decodeIfPresent(frame.encode()), frame);
}

TEST(RelayTimelinePermissionFrame, OnlyVersionOneIsAFrame) {
  // Not a frame: no value and no error.
  for (const char* other : {"", "not json", "[1]", R"({"eco":"happy"})", R"({"v":2,"eco":"happy"})", R"({"v":"1"})",
                            R"({"v":1.5})", R"({"v":null})", "7"}) {
    EXPECT_EQ(Frame::decodeIfPresent(support::asBytes(other)), std::nullopt) << other;
  }
  // A version-1 document that is no frame fails loudly.
  for (const char* broken : {R"({"v":1})", R"({"v":1,"eco":"happy"})",
                             R"({"v":1,"eco":"happy","permissions":{"agentID":"a","updatedAt":12}})"}) {
    EXPECT_THROW(Frame::decodeIfPresent(support::asBytes(broken)), DecodeError) << broken;
  }
}

}  // namespace relay_timeline_bootstrap_test
}  // namespace varn::relay
