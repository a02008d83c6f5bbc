/*
 * Pins how hosts are described and stored: the capability bit set, the pairing payload with its
 * several cases, the descriptor around it, the ecosystem inferred from it and the companion's host
 * entry. Most checks compare exact JSON text, then decode it again and expect an equal value. The
 * rest feed malformed input and expect a decode error, so a change to a key name or a default
 * shows up here.
 */
#include <gtest/gtest.h>

#include "domain/companion_host_entry.h"
#include "domain/host_descriptor.h"
#include "domain/host_ecosystem.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace host_descriptor_test {

using support::DecodeError;
using support::decodeJsonText;
using support::encodeJsonText;

TEST(HostCapabilities, OptionSet) {
  const HostCapabilities none;
  EXPECT_TRUE(none.isEmpty());
  EXPECT_FALSE(none.contains(HostCapabilities::workspaces));
  // The raw value is the union of the members' bits: 17408 is 16384 + 1024. Taking one member
  // away, by subtraction or symmetric difference, leaves exactly the other.
  const HostCapabilities attachments{HostCapabilities::attachmentUpload, HostCapabilities::attachmentInline};
  EXPECT_EQ(attachments.rawValue, 17408u);
  EXPECT_EQ((HostCapabilities{}).rawValue, 0u);
  EXPECT_TRUE(attachments.isSuperset(HostCapabilities::attachmentInline));
  EXPECT_TRUE(HostCapabilities::attachmentInline.isSubset(attachments));
  EXPECT_TRUE(attachments.isDisjoint(HostCapabilities::webPages));
  EXPECT_EQ(attachments.symmetricDifference(HostCapabilities::attachmentUpload), HostCapabilities::attachmentInline);
  EXPECT_EQ(attachments.subtracting(HostCapabilities::attachmentUpload), HostCapabilities::attachmentInline);

  // The mutators differ in what they return. Insert tells whether the member was new, update gives
  // back the member that was already there or nothing, and remove gives back what it took out or
  // nothing. The set goes from schedules, to schedules and webPages, to webPages alone.
  HostCapabilities set;
  EXPECT_TRUE(set.insert(HostCapabilities::schedules));
  EXPECT_FALSE(set.insert(HostCapabilities::schedules));
  EXPECT_EQ(set.update(HostCapabilities::schedules), HostCapabilities::schedules);
  EXPECT_EQ(set.update(HostCapabilities::webPages), std::nullopt);
  EXPECT_EQ(set.remove(HostCapabilities::modelCatalog), std::nullopt);
  EXPECT_EQ(set.remove(HostCapabilities::schedules), HostCapabilities::schedules);
  EXPECT_EQ(set, HostCapabilities::webPages);

  // The set travels as a bare number, and the bit 32768 must come back as it was sent.
  const HostCapabilities unnamed(32768);
  EXPECT_EQ(encodeJsonText(unnamed), "32768");
  EXPECT_EQ(decodeJsonText<HostCapabilities>("32768"), unnamed);
  // The largest unsigned 64-bit value must survive; reading it through a signed integer or a
  // double would lose it.
  EXPECT_EQ(decodeJsonText<HostCapabilities>("18446744073709551615").rawValue, 18446744073709551615ull);
  for (const char* bad : {R"("16")", "-1", "1.5", "null"}) {
    EXPECT_THROW(decodeJsonText<HostCapabilities>(bad), DecodeError) << bad;
  }
}

TEST(PairingPayload, JsonForms) {
  // A payload is an object with one key naming the case, and the fields inside are written in
  // alphabetical order. Binary keys become standard Base64: the bytes 1, 2, 255 give "AQL/", with
  // the slash left unescaped. For Opencode an absent user name leaves no key, while an empty one
  // is written as "", so the two stay distinct after a round trip.
  const std::vector<std::pair<PairingPayload, std::string>> cases{
      {pairing::PaseoOffer{"s1", "pk", "relay.example:443", true},
       R"({"paseoOffer":{"daemonPublicKey":"pk","relayEndpoint":"relay.example:443","relayUseTLS":true,"serverId":"s1"}})"},
      {pairing::DirectWebSocket{"ws://127.0.0.1:1/x"}, R"({"directWebSocket":{"url":"ws://127.0.0.1:1/x"}})"},
      {pairing::HappySecret{"c2VjcmV0"}, R"({"happySecret":{"_0":"c2VjcmV0"}})"},
      {pairing::HerdrSocket{"/tmp/h.sock"}, R"({"herdrSocket":{"path":"/tmp/h.sock"}})"},
      {pairing::HerdrSSHTunnel{"box", 22, "/run/h.sock"},
       R"({"herdrSSHTunnel":{"host":"box","port":22,"socketPath":"/run/h.sock"}})"},
      {pairing::Opencode{"http://127.0.0.1:4096", std::nullopt, "pw"},
       R"({"opencode":{"baseURL":"http://127.0.0.1:4096","password":"pw"}})"},
      {pairing::Opencode{"http://h", "", "pw"}, R"({"opencode":{"baseURL":"http://h","password":"pw","username":""}})"},
      {pairing::TerminalOnly{}, R"({"terminalOnly":{}})"},
      {pairing::Connector{"relay", {1, 2, 255}, "d1"},
       R"({"connector":{"connectorPublicKey":"AQL/","deviceID":"d1","relay":"relay"}})"},
  };
  for (const auto& [payload, json] : cases) {
    EXPECT_EQ(encodeJsonText(payload), json);
    EXPECT_EQ(decodeJsonText<PairingPayload>(json), payload) << json;
  }
  // An unknown key beside a known case is ignored.
  EXPECT_EQ(decodeJsonText<PairingPayload>(R"({"terminalOnly":{},"note":1})"), PairingPayload{pairing::TerminalOnly{}});
  // Two cases, no case and a lone unknown case end in the same error, because only known keys are
  // counted.
  for (const char* bad : {R"({"directWebSocket":{"url":"a"},"herdrSocket":{"path":"b"}})", "{}", R"({"other":{}})"}) {
    try {
      decodeJsonText<PairingPayload>(bad);
      FAIL() << bad;
    } catch (const DecodeError& error) {
      EXPECT_EQ(error.description(), "Invalid number of keys found, expected one.") << bad;
    }
  }
  // Numbers are not read from strings, so the port "22" is refused.
  EXPECT_THROW(decodeJsonText<PairingPayload>(R"({"herdrSSHTunnel":{"host":"h","port":"22","socketPath":"/s"}})"),
               DecodeError);
  // A case without fields still needs an object as its value.
  EXPECT_THROW(decodeJsonText<PairingPayload>(R"({"terminalOnly":true})"), DecodeError);
  EXPECT_THROW(decodeJsonText<PairingPayload>(R"({"opencode":{"baseURL":"h"}})"), DecodeError);
}

TEST(PairingPayload, Equality) {
  const PairingPayload a = pairing::Connector{"r", {1, 2, 3}, "d"};
  const PairingPayload b = pairing::Connector{"r", {1, 2, 4}, "d"};
  EXPECT_FALSE(a == b);
  EXPECT_EQ(PairingPayload{pairing::TerminalOnly{}}, PairingPayload{pairing::TerminalOnly{}});
  // The extra parentheses keep the commas inside the braces from being taken as macro argument
  // separators.
  EXPECT_FALSE(PairingPayload{(pairing::Opencode{"u", std::nullopt, "p"})} ==
               PairingPayload{(pairing::Opencode{"u", "", "p"})});
  // The payloads differ only in the last key byte, 3 against 4. Hashes of unequal values may
  // collide in general, so this expects the key bytes to feed the hash.
  EXPECT_NE(std::hash<PairingPayload>{}(a), std::hash<PairingPayload>{}(b));
}

TEST(HostDescriptor, JsonAndEquality) {
  const HostDescriptor descriptor{"H1", "Mac", pairing::HerdrSocket{"/s"}, false};
  EXPECT_EQ(encodeJsonText(descriptor),
            R"({"id":"H1","name":"Mac","payload":{"herdrSocket":{"path":"/s"}},"requiresEncryption":false})");
  EXPECT_EQ(decodeJsonText<HostDescriptor>(encodeJsonText(descriptor)), descriptor);
  auto encrypted = descriptor;
  encrypted.requiresEncryption = true;
  EXPECT_FALSE(descriptor == encrypted);
  // The encryption flag has no default: leaving it out is an error and is not read as false.
  EXPECT_THROW(decodeJsonText<HostDescriptor>(R"({"id":"H1","name":"Mac","payload":{"terminalOnly":{}}})"),
               DecodeError);
}

TEST(HostEcosystem, InferredFromThePayloadCase) {
  // The case alone decides, so default-built payloads are enough below. Two different cases, the
  // direct socket and the offer, lead to paseo.
  EXPECT_EQ(inferHostEcosystem(pairing::DirectWebSocket{"u"}), HostEcosystem::paseo);
  EXPECT_EQ(inferHostEcosystem(pairing::PaseoOffer{}), HostEcosystem::paseo);
  EXPECT_EQ(inferHostEcosystem(pairing::HappySecret{}), HostEcosystem::happy);
  EXPECT_EQ(inferHostEcosystem(pairing::HerdrSSHTunnel{}), HostEcosystem::herdr);
  EXPECT_EQ(inferHostEcosystem(pairing::Opencode{}), HostEcosystem::opencode);
  EXPECT_EQ(inferHostEcosystem(pairing::Connector{}), HostEcosystem::companion);
  EXPECT_EQ(inferHostEcosystem(pairing::TerminalOnly{}), HostEcosystem::terminalOnly);
}

TEST(CompanionHostEntry, JsonForm) {
  // Bridging "on" is the default and is left out of the JSON; the round trip shows that a missing
  // key reads back as on. Off has to be written, as the next text shows.
  CompanionHostEntry entry{"h1", HostEcosystem::herdr, "Herdr", ConnectionState::online, std::nullopt,
                           HostCapabilities::workspaces, EntryBridging::on};
  EXPECT_EQ(encodeJsonText(entry),
            R"({"capabilities":16,"displayName":"Herdr","ecosystem":"herdr","hostID":"h1","state":"online"})");
  EXPECT_EQ(decodeJsonText<CompanionHostEntry>(encodeJsonText(entry)), entry);
  auto off = entry;
  off.bridging = EntryBridging::off;
  off.typedError = TypedHostError::unreachable("no socket");
  EXPECT_EQ(encodeJsonText(off),
            R"({"bridging":"off","capabilities":16,"displayName":"Herdr","ecosystem":"herdr","hostID":"h1",)"
            R"("state":"online","typedError":{"unreachable":{"detail":"no socket"}}})");
  EXPECT_EQ(decodeJsonText<CompanionHostEntry>(encodeJsonText(off)), off);
  EXPECT_FALSE(entry == off);
  // Equality reaches into the error's detail: same kind, different text, not equal.
  auto otherDetail = off;
  otherDetail.typedError = TypedHostError::unreachable("other");
  EXPECT_FALSE(off == otherDetail);
  EXPECT_EQ(entry.id(), "h1");

  auto json = support::encodeJson(entry);
  // The default may also be spelled out, but only with exact case, so "On" is refused.
  json["bridging"] = "on";
  EXPECT_EQ(support::decodeJson<CompanionHostEntry>(json).bridging, EntryBridging::on);
  json["bridging"] = "On";
  EXPECT_THROW(support::decodeJson<CompanionHostEntry>(json), DecodeError);
  // Dropping bridging is harmless, so the failure that follows comes from the missing
  // capabilities.
  json.erase("bridging");
  json.erase("capabilities");
  EXPECT_THROW(support::decodeJson<CompanionHostEntry>(json), DecodeError);
}

}  // namespace host_descriptor_test
}  // namespace varn::domain
