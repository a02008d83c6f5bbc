/*
 * Covers when a new pairing counts as a host that is already registered, and how host records and
 * their routes are stored as JSON. Identity is tested first on pairs of payloads, then as a search
 * through a list of records. The record tests separate fields that may be absent from those whose
 * absence must stop decoding.
 */
#include <gtest/gtest.h>

#include "domain/host_record.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace host_record_test {

using support::DecodeError;
using support::decodeJsonText;
using support::encodeJsonText;
using namespace HostRegistrationIdentity;

// Leaves the optional fields empty, so the JSON test can use such a record as the minimal form.
HostRecord record(std::string id, PairingPayload payload, bool archived = false) {
  return HostRecord({std::move(id), "Host", std::move(payload), false}, {TransportKind::relay}, true,
                    support::Date{10}, std::nullopt, std::nullopt, archived,
                    HostHealth{ConnectionState::idle, std::nullopt, std::nullopt, support::Date{10}}, std::nullopt,
                    std::nullopt, std::nullopt);
}

TEST(HostRegistrationIdentity, SameIdentity) {
  // Paseo offers are matched by server id alone: key, relay and TLS flag all differ in the next
  // line and it is still the same host. The same text "s1" as a socket URL does not match, since
  // the payload cases differ.
  const PairingPayload offer = pairing::PaseoOffer{"s1", "k1", "r1", true};
  EXPECT_TRUE(sameIdentity(offer, pairing::PaseoOffer{"s1", "k2", "r2", false}));
  EXPECT_FALSE(sameIdentity(offer, pairing::DirectWebSocket{"s1"}));
  EXPECT_TRUE(sameIdentity(pairing::DirectWebSocket{"ws://a"}, pairing::DirectWebSocket{"ws://a"}));
  // For connectors either link is enough: the same device id with a new relay and key, or the same
  // relay and key with a new device id. Sharing only the relay, as in the third check, is not.
  EXPECT_TRUE(sameIdentity(pairing::Connector{"r1", {1}, "d1"}, pairing::Connector{"r2", {2}, "d1"}));
  EXPECT_TRUE(sameIdentity(pairing::Connector{"r1", {1}, "d1"}, pairing::Connector{"r1", {1}, "d2"}));
  EXPECT_FALSE(sameIdentity(pairing::Connector{"r1", {1}, "d1"}, pairing::Connector{"r1", {2}, "d2"}));
  // These payloads carry no identity to match on. They do not even match themselves, so the search
  // finds no existing record for them.
  for (const PairingPayload& p : {PairingPayload{pairing::HappySecret{"s"}}, PairingPayload{pairing::HerdrSocket{"/s"}},
                                  PairingPayload{pairing::HerdrSSHTunnel{"h", 22, "/s"}},
                                  PairingPayload{pairing::Opencode{"u", {}, "p"}}, PairingPayload{pairing::TerminalOnly{}}}) {
    EXPECT_FALSE(sameIdentity(p, p));
    EXPECT_EQ(existingID(p, {record("H", p)}), std::nullopt);
  }
}

TEST(HostRegistrationIdentity, ExistingID) {
  EXPECT_EQ(existingID(pairing::DirectWebSocket{"ws://a"}, {}), std::nullopt);
  // The search returns the first match in list order and does not skip archived records: H1 is
  // archived and still wins over the active H2.
  const std::vector<HostRecord> records{record("H0", pairing::DirectWebSocket{"ws://b"}),
                                        record("H1", pairing::DirectWebSocket{"ws://a"}, true),
                                        record("H2", pairing::DirectWebSocket{"ws://a"})};
  EXPECT_EQ(existingID(pairing::DirectWebSocket{"ws://a"}, records), "H1");
}

TEST(HostRecord, EcosystemAndJson) {
  // The record's constructor is not given an ecosystem here; it follows from the payload.
  EXPECT_EQ(record("H", pairing::DirectWebSocket{"u"}).ecosystem, HostEcosystem::paseo);
  EXPECT_EQ(record("H", pairing::Connector{}).ecosystem, HostEcosystem::companion);
  EXPECT_EQ(record("H", pairing::TerminalOnly{}).ecosystem, HostEcosystem::terminalOnly);

  const auto bare = record("H", pairing::DirectWebSocket{"u"});
  const auto text = encodeJsonText(bare);
  for (const char* key : {"lastConnectedAt", "lastCursor", "sshRoute", "machineID", "materialGeneration"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(decodeJsonText<HostRecord>(text), bare);

  auto full = bare;
  full.lastConnectedAt = support::Date{20};
  full.lastCursor = SyncCursor{"c"};
  full.sshRoute = SshRoute{"box", 22, "me", "ssh-key-1", "SHA256:x", std::nullopt};
  full.machineID = "mac";
  full.materialGeneration = "g2";
  // An empty preference list must come back empty.
  full.transportPreference = {};
  EXPECT_EQ(decodeJsonText<HostRecord>(encodeJsonText(full)), full);

  auto json = support::encodeJson(bare);
  // The stored ecosystem wins over the inferred one: a direct socket would give paseo, but the
  // record reads back as happy.
  json["ecosystem"] = "happy";
  EXPECT_EQ(support::decodeJson<HostRecord>(json).ecosystem, HostEcosystem::happy);
  // These keys have no default, so removing any one of them makes the record unreadable.
  for (const char* key : {"autoConnect", "isArchived", "ecosystem", "health", "pairedAt"}) {
    auto missing = support::encodeJson(bare);
    missing.erase(key);
    EXPECT_THROW(support::decodeJson<HostRecord>(missing), DecodeError) << key;
  }
  // One unknown transport refuses the whole record; it is not filtered out of the list.
  json["transportPreference"] = {"relay", "carrierPigeon"};
  EXPECT_THROW(support::decodeJson<HostRecord>(json), DecodeError);

  EXPECT_EQ(encodeJsonText(SshRoute{"box", 22, "me", "ref", std::nullopt, std::nullopt}),
            R"({"credentialRef":"ref","host":"box","port":22,"user":"me"})");
  const MoshRoute mosh{"box", 60001, "key-1", SshRoute{"box", 22, "me", "ref", std::nullopt, "mosh-server"}};
  EXPECT_EQ(decodeJsonText<MoshRoute>(encodeJsonText(mosh)), mosh);
  // The nested SSH route is the missing piece here, and a Mosh route cannot be read without it.
  EXPECT_THROW(decodeJsonText<MoshRoute>(R"({"host":"b","port":1,"keyRef":"k"})"), DecodeError);
}

}  // namespace host_record_test
}  // namespace varn::domain
