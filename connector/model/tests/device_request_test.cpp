/*
 * Feeds JSON payloads to the device request decoder and compares the outcome with a decoded
 * request or a codec error. The tables pair a payload with an Expected value and pass every row to
 * expectDecodes, so a new case usually needs just a new row. Errors that come from a nested
 * record's own decoder have other types and are checked with EXPECT_THROW or EXPECT_RAISES
 * instead. The closing test calls the separate git and credential decoders directly, because their
 * envelope errors differ from those of the device request decoder.
 */
#include <gtest/gtest.h>

#include <variant>

#include "connector/model/data_plane_codec.h"
#include "connector/model/tests/codec_test_util.h"
#include "support/json_codec.h"
#include "support/tests/expect_raises.h"

namespace varn::connector {
namespace device_request_test {

using namespace testing;
namespace Codec = DataPlaneCodec;
namespace R = Codec::request;
using Codec::DeviceRequest;

using Expected = std::variant<DeviceRequest, DataPlaneCodecError>;

// The type held by expected selects the check: a request means the payload must decode to an equal
// value, an error means decoding must fail with that error. Its checks are non-fatal, so a table
// loop goes on after a failing row, and the payload is printed to identify that row.
void expectDecodes(std::string_view payload, const Expected& expected) {
  if (const auto* request = std::get_if<DeviceRequest>(&expected)) {
    // Without this catch an unexpected exception would end the whole test and hide the remaining
    // rows. Here it becomes a failure of one row that shows the payload and the message.
    try {
      EXPECT_EQ(Codec::decodeDeviceRequest(bytes(payload)), *request) << payload;
    } catch (const std::exception& e) {
      ADD_FAILURE() << payload << " threw " << e.what();
    }
  } else {
    // Expected has two alternatives, so once it is known not to hold a request, std::get for the
    // error cannot throw.
    EXPECT_TRUE(failsWith([&] { Codec::decodeDeviceRequest(bytes(payload)); }, std::get<DataPlaneCodecError>(expected)))
        << payload;
  }
}

// Sets the mode alone and leaves the other members at their defaults. A test fills in the fields
// its payload carries, so equality also proves that the decoder set nothing else.
domain::ThreadSelection selection(domain::ThreadWorkMode mode = domain::ThreadWorkMode::local) {
  domain::ThreadSelection s;
  s.mode = mode;
  return s;
}

// The default of 50 mirrors the limit the decoder uses when a payload has no usable one. If that
// decoder default changes, this one must change with it, or the rows without a limit fail.
domain::HistoryRequest history(std::string agentID, std::int64_t limit = 50) {
  domain::HistoryRequest r;
  r.agentID = std::move(agentID);
  r.limit = limit;
  return r;
}

// A payload whose kind is absent or not a string is taken as a command envelope; the kind 5 below
// decodes exactly like no kind at all.
TEST(DeviceRequest, CommandEnvelopesWithoutAStringKind) {
  const domain::InterruptCommand interrupt{"a1"};
  expectDecodes(R"({"v":1,"eco":"paseo","command":{"case":"interrupt","agentID":"a1"}})",
                R::Command{Ecosystem::paseo, interrupt, std::nullopt});
  expectDecodes(R"({"kind":5,"v":1,"eco":"paseo","command":{"case":"interrupt","agentID":"a1"}})",
                R::Command{Ecosystem::paseo, interrupt, std::nullopt});
  // The agent name is read from the body of any case.
  expectDecodes(R"({"v":1,"eco":"opencode","command":{"case":"interrupt","agentID":"a1","agent":"build"}})",
                R::Command{Ecosystem::opencode, interrupt, "build"});
  // An agent of the wrong type is dropped and the command still decodes. The name is optional, so
  // it never causes a refusal here.
  expectDecodes(R"({"v":1,"eco":"opencode","command":{"case":"interrupt","agentID":"a1","agent":5}})",
                R::Command{Ecosystem::opencode, interrupt, std::nullopt});
  // The array is refused as an envelope even though the object inside it has a known kind; the
  // decoder does not look into it.
  expectDecodes(R"([{"kind":"paneList"}])", badEnvelope("envelope"));
  expectDecodes("not json", badEnvelope("not json"));
}

// The rows fix the order: the version must be an integer, then it must be supported, then the
// ecosystem is read, and the kind is judged last. So the unknown kind "foo" with v 1 and no eco
// reports "eco", and with v 3 and no eco it reports the version.
TEST(DeviceRequest, DispatchOrder) {
  // The two git kinds have decoders of their own and are refused here as unsupported, although
  // their names are known elsewhere. The authCredential row shows that a missing version is an
  // envelope error even for a kind that needs no ecosystem.
  const std::pair<const char*, Expected> cases[] = {
      {R"({"kind":"foo"})", badEnvelope("envelope")},
      {R"({"kind":"foo","v":"1"})", badEnvelope("envelope")},
      {R"({"kind":"foo","v":1})", badEnvelope("eco")},
      {R"({"kind":"foo","v":1,"eco":"herdr"})", unsupportedCase("foo")},
      {R"({"kind":"foo","v":3})", unsupportedVersion(3)},
      {R"({"kind":"foo","v":2,"eco":"herdr"})", unsupportedVersion(2)},
      {R"({"kind":"paneList","v":2,"eco":"herdr","requestID":"r"})", unsupportedVersion(2)},
      {R"({"kind":"gitDiffRequest","v":1,"eco":"happy"})", unsupportedCase("gitDiffRequest")},
      {R"({"kind":"gitBranchCatalogRequest","v":1,"eco":"happy"})", unsupportedCase("gitBranchCatalogRequest")},
      // Version before the kinds that need no ecosystem.
      {R"({"kind":"appStateChanged","v":2,"state":"foreground"})", unsupportedVersion(2)},
      {R"({"kind":"authCredential","requestID":"q","secret":"s"})", badEnvelope("envelope")},
  };
  for (const auto& [payload, expected] : cases) expectDecodes(payload, expected);
}

// Listing panes requires the herdr ecosystem: happy is a valid name, yet paneList refuses it with
// "eco".
TEST(DeviceRequest, Panes) {
  // The line count is lenient. When it is absent, a string, or a number written as 10.0 or 1e300,
  // the default of 40 applies. A negative integer such as -3 is passed on unchanged, so whoever
  // uses the count cannot assume it is positive. The pane id, the text and the request id have no
  // default and are refused by name when missing.
  const std::pair<const char*, Expected> cases[] = {
      {R"({"kind":"paneList","v":1,"eco":"happy","requestID":"r"})", badEnvelope("eco")},
      {R"({"kind":"paneList","v":1,"eco":"herdr","requestID":"r"})", R::PaneList{Ecosystem::herdr, "r"}},
      {R"({"kind":"paneRead","v":1,"eco":"herdr","requestID":"r","paneID":"p"})",
       R::PaneRead{Ecosystem::herdr, "r", "p", 40}},
      {R"({"kind":"paneRead","v":1,"eco":"herdr","requestID":"r","paneID":"p","lines":"10"})",
       R::PaneRead{Ecosystem::herdr, "r", "p", 40}},
      {R"({"kind":"paneRead","v":1,"eco":"herdr","requestID":"r","paneID":"p","lines":10.0})",
       R::PaneRead{Ecosystem::herdr, "r", "p", 40}},
      {R"({"kind":"paneRead","v":1,"eco":"herdr","requestID":"r","paneID":"p","lines":1e300})",
       R::PaneRead{Ecosystem::herdr, "r", "p", 40}},
      {R"({"kind":"paneRead","v":1,"eco":"herdr","requestID":"r","paneID":"p","lines":-3})",
       R::PaneRead{Ecosystem::herdr, "r", "p", -3}},
      {R"({"kind":"paneRead","v":1,"eco":"herdr","requestID":"r"})", badEnvelope("paneID")},
      {R"({"kind":"paneSendText","v":1,"eco":"herdr","requestID":"r","paneID":"p","text":"ls\n"})",
       R::PaneSendText{Ecosystem::herdr, "r", "p", "ls\n"}},
      {R"({"kind":"paneSendText","v":1,"eco":"herdr","paneID":"p","text":"ls"})", badEnvelope("requestID")},
      {R"({"kind":"paneSendText","v":1,"eco":"herdr","requestID":"r","paneID":"p"})", badEnvelope("text")},
  };
  for (const auto& [payload, expected] : cases) expectDecodes(payload, expected);
}

// Covers two opposite treatments of odd values: remainingMs is strict and refuses them, while the
// read mode, the history limit and the timeline fields fall back as if absent.
TEST(DeviceRequest, CatalogsHistoryAndTimelines) {
  // Builds the expected catalog request from the two members that vary between rows. The explicit
  // return type wraps it in Expected, so the rows can use it directly.
  const auto catalog = [](bool force, std::optional<std::uint64_t> remaining) -> Expected {
    return R::ThreadCatalog{Ecosystem::happy, "r", force, remaining};
  };
  // A position counts when it has both a scope and a value. The row that sends a scope alone
  // expects plain history("a1"), with no position at all.
  auto positioned = history("a1", 20);
  positioned.beforePosition = domain::TranscriptCoordinate{"epoch", 9};
  positioned.beforeMessageID = "m9";
  positioned.remoteCursor = "cur";
  // The two flags need a real JSON true; a snapshotOnly of 1 is read as false. The mode needs its
  // exact spelling, so "Backfill/v1" leaves it unset.
  R::TimelineHead head{Ecosystem::paseo, "r", "a1", true, true, relay::RelayTimelineHeadMode::compactWatch};
  // If remainingMs is present it must be an unsigned integer above zero. The largest accepted
  // value is 18446744073709551615, the unsigned 64-bit maximum, and one more is refused. 1e3 is
  // refused although it equals 1000, because it is not written as an integer, and null is refused
  // instead of counting as absent. A row with both a missing requestID and a remainingMs of 0
  // names requestID, so that check runs first. Long payloads are split into adjacent string
  // literals, which the compiler joins without a gap.
  const std::pair<const char*, Expected> cases[] = {
      {R"({"kind":"threadCatalog","v":2,"eco":"happy","requestID":"r"})", unsupportedVersion(2)},
      {R"({"kind":"threadCatalog","v":1,"eco":"happy","requestID":"r"})", catalog(false, std::nullopt)},
      {R"({"kind":"threadCatalog","v":1,"eco":"happy","requestID":"r","read":"force"})", catalog(true, std::nullopt)},
      {R"({"kind":"threadCatalog","v":1,"eco":"happy","requestID":"r","read":"Force"})", catalog(false, std::nullopt)},
      {R"({"kind":"threadCatalog","v":1,"eco":"happy","requestID":"r","remainingMs":1500})", catalog(false, 1500)},
      {R"({"kind":"threadCatalog","v":1,"eco":"happy","requestID":"r","remainingMs":18446744073709551615})",
       catalog(false, 18446744073709551615u)},
      {R"({"kind":"threadCatalog","v":1,"eco":"happy","requestID":"r","remainingMs":0})", badEnvelope("remainingMs")},
      {R"({"kind":"threadCatalog","v":1,"eco":"happy","requestID":"r","remainingMs":-5})", badEnvelope("remainingMs")},
      {R"({"kind":"threadCatalog","v":1,"eco":"happy","requestID":"r","remainingMs":1.5})", badEnvelope("remainingMs")},
      {R"({"kind":"threadCatalog","v":1,"eco":"happy","requestID":"r","remainingMs":1e3})", badEnvelope("remainingMs")},
      {R"({"kind":"threadCatalog","v":1,"eco":"happy","requestID":"r","remainingMs":18446744073709551616})",
       badEnvelope("remainingMs")},
      {R"({"kind":"threadCatalog","v":1,"eco":"happy","requestID":"r","remainingMs":null})", badEnvelope("remainingMs")},
      {R"({"kind":"threadCatalog","v":1,"eco":"happy","requestID":"r","remainingMs":"5"})", badEnvelope("remainingMs")},
      {R"({"kind":"threadCatalog","v":1,"eco":"happy","requestID":"r","remainingMs":true})", badEnvelope("remainingMs")},
      {R"({"kind":"threadCatalog","v":1,"eco":"happy","remainingMs":0})", badEnvelope("requestID")},
      {R"({"kind":"historyPage","v":1,"eco":"happy","requestID":"r","agentID":"a1","beforePosition":{"scope":"s"}})",
       R::HistoryPage{Ecosystem::happy, "r", history("a1")}},
      {R"({"kind":"historyPage","v":1,"eco":"happy","requestID":"r","agentID":"a1","limit":20,"beforeMessageID":"m9",)"
       R"("remoteCursor":"cur","beforePosition":{"scope":"epoch","value":9}})",
       R::HistoryPage{Ecosystem::happy, "r", positioned}},
      {R"({"kind":"historyPage","v":1,"eco":"happy","requestID":"r","agentID":"a1","limit":20.5})",
       R::HistoryPage{Ecosystem::happy, "r", history("a1")}},
      {R"({"kind":"historyPage","v":1,"eco":"happy","requestID":"r","agentID":"a1","limit":99999999999999999999})",
       R::HistoryPage{Ecosystem::happy, "r", history("a1")}},
      {R"({"kind":"historyPage","v":1,"eco":"happy","agentID":"a1","beforePosition":5})", badEnvelope("requestID")},
      {R"({"kind":"historyPage","v":1,"eco":"happy","requestID":"r"})", badEnvelope("agentID")},
      {R"({"kind":"timelineHead","v":1,"eco":"paseo","requestID":"r","agentID":"a1","snapshotOnly":true,)"
       R"("acceptsCompressedSnapshot":true,"timelineMode":"compact-watch/v1"})",
       head},
      {R"({"kind":"timelineHead","v":1,"eco":"paseo","requestID":"r","agentID":"a1","timelineMode":"backfill/v1"})",
       R::TimelineHead{Ecosystem::paseo, "r", "a1", false, false, relay::RelayTimelineHeadMode::backfill}},
      {R"({"kind":"timelineHead","v":1,"eco":"paseo","requestID":"r","agentID":"a1","snapshotOnly":1,)"
       R"("timelineMode":"Backfill/v1"})",
       R::TimelineHead{Ecosystem::paseo, "r", "a1", false, false, std::nullopt}},
  };
  // A history limit that does not fit a signed 64-bit integer, such as 99999999999999999999, or
  // one with a fraction, such as 20.5, ends up as 50 and not as a clipped value.
  for (const auto& [payload, expected] : cases) expectDecodes(payload, expected);
}

// The version and the selection depend on each other: for paseo, version 2 demands a
// thinkingOptionID and version 1 refuses one. For opencode version 2 is unsupported, and that is
// reported before the missing selection.
TEST(DeviceRequest, ThreadCreation) {
  // Expected result of the fullest paseo row. The tier is called "priority" on the wire and fast
  // in the domain type, so sending "fast" is refused.
  auto paseo = selection();
  paseo.providerID = "claude";
  paseo.thinkingOptionID = "high";
  paseo.approvalModeID = "plan";
  paseo.serviceTier = domain::SessionServiceTier::fast;
  // Expected result of the opencode row. The agent name "build" stands beside the selection in the
  // payload, not inside it, and so is not part of this value.
  auto worktree = selection(domain::ThreadWorkMode::worktree);
  worktree.machineID = "m1";
  worktree.baseRef = "main";
  // Selection errors name the field after the word "selection", so these labels are part of the
  // checked behaviour. An approvalModeID needs a providerID next to it: "plan" alone is refused
  // for paseo, but it passes together with "claude". A service tier is refused for happy even when
  // its spelling is right. The mode is compared exactly, so "Local" fails. For the status, lookup
  // and cancel kinds just the operationID is required; a remoteID of the wrong type is left unset.
  const std::pair<const char*, Expected> cases[] = {
      {R"({"kind":"threadCreate","v":2,"eco":"opencode","operationID":"o"})", unsupportedVersion(2)},
      {R"({"kind":"threadCreate","v":2,"eco":"paseo","operationID":"o","selection":{"mode":"local"}})",
       badEnvelope("selection thinkingOptionID")},
      {R"({"kind":"threadCreate","v":1,"eco":"happy","operationID":"o","selection":{"mode":"local",)"
       R"("thinkingOptionID":"high"}})",
       badEnvelope("selection thinkingOptionID")},
      {R"({"kind":"threadCreate","v":1,"eco":"happy","operationID":"o","selection":{"mode":"local",)"
       R"("serviceTier":"priority"}})",
       badEnvelope("selection serviceTier")},
      {R"({"kind":"threadCreate","v":1,"eco":"paseo","operationID":"o","selection":{"mode":"local",)"
       R"("serviceTier":"priority","providerID":""}})",
       badEnvelope("selection serviceTier")},
      {R"({"kind":"threadCreate","v":1,"eco":"paseo","operationID":"o","selection":{"mode":"local",)"
       R"("approvalModeID":"plan"}})",
       badEnvelope("selection approvalModeID")},
      {R"({"kind":"threadCreate","v":1,"eco":"happy","operationID":"o","selection":{"mode":"Local"}})",
       badEnvelope("selection mode")},
      {R"({"kind":"threadCreate","v":1,"eco":"happy","operationID":"o","selection":{}})", badEnvelope("selection mode")},
      {R"({"kind":"threadCreate","v":1,"eco":"happy","operationID":"o","selection":"local"})", badEnvelope("selection")},
      {R"({"kind":"threadCreate","v":1,"eco":"happy","operationID":"o"})", badEnvelope("selection")},
      {R"({"kind":"threadCreate","v":1,"eco":"happy","selection":{"mode":"local"}})", badEnvelope("operationID")},
      // Present at all means checked: null, a number or an empty text fail.
      {R"({"kind":"threadCreate","v":1,"eco":"happy","operationID":"o","selection":{"mode":"local",)"
       R"("approvalModeID":null}})",
       badEnvelope("selection approvalModeID")},
      {R"({"kind":"threadCreate","v":2,"eco":"paseo","operationID":"o","selection":{"mode":"local",)"
       R"("thinkingOptionID":""}})",
       badEnvelope("selection thinkingOptionID")},
      {R"({"kind":"threadCreate","v":1,"eco":"happy","operationID":"o","selection":{"mode":"local",)"
       R"("serviceTier":"fast"}})",
       badEnvelope("selection serviceTier")},
      // A wrong type elsewhere just leaves the field absent; the selection's own eco stays absent.
      {R"({"kind":"threadCreate","v":1,"eco":"happy","operationID":"o","selection":{"mode":"local","hostID":7,)"
       R"("eco":"paseo"}})",
       R::ThreadCreate{Ecosystem::happy, "o", selection(), std::nullopt}},
      {R"({"kind":"threadCreate","v":1,"eco":"opencode","operationID":"o","agent":"build","selection":)"
       R"({"mode":"worktree","machineID":"m1","baseRef":"main"}})",
       R::ThreadCreate{Ecosystem::opencode, "o", worktree, "build"}},
      {R"({"kind":"threadCreate","v":2,"eco":"paseo","operationID":"o","selection":{"mode":"local",)"
       R"("providerID":"claude","thinkingOptionID":"high","approvalModeID":"plan","serviceTier":"priority"}})",
       R::ThreadCreate{Ecosystem::paseo, "o", paseo, std::nullopt}},
      {R"({"kind":"threadCreationStatus","v":1,"eco":"herdr","operationID":"o"})",
       R::ThreadCreationStatus{Ecosystem::herdr, "o"}},
      {R"({"kind":"threadLookup","v":1,"eco":"herdr","operationID":"o","remoteID":"x"})",
       R::ThreadLookup{Ecosystem::herdr, "o", "x"}},
      {R"({"kind":"threadCancel","v":1,"eco":"herdr","operationID":"o","remoteID":1})",
       R::ThreadCancel{Ecosystem::herdr, "o", std::nullopt}},
      {R"({"kind":"threadCancel","v":1,"eco":"herdr"})", badEnvelope("operationID")},
  };
  for (const auto& [payload, expected] : cases) expectDecodes(payload, expected);
  // An approval mode id of 129 bytes is refused; 128 pass.
  const std::string id128(128, 'a');
  // The prefix stops inside the approvalModeID string, so each use must append the rest of the id,
  // the closing quote and two braces. It includes a providerID because an approval mode is refused
  // without one.
  const std::string prefix =
      R"({"kind":"threadCreate","v":1,"eco":"paseo","operationID":"o","selection":{"mode":"local","providerID":"p","approvalModeID":")";
  // The extra "a" brings the id to 129 bytes, one over the limit, while the rest of the payload
  // equals the accepted one below. The length is thus the only cause of the refusal.
  expectDecodes(prefix + id128 + "a\"}}", badEnvelope("selection approvalModeID"));
  auto accepted = selection();
  accepted.providerID = "p";
  accepted.approvalModeID = id128;
  expectDecodes(prefix + id128 + "\"}}", R::ThreadCreate{Ecosystem::paseo, "o", accepted, std::nullopt});
}

// Apart from turnInterrupt and provisioningRequest, the kinds here decode without an ecosystem.
TEST(DeviceRequest, InterruptsPushAuthAndProvisioning) {
  // A missing field gives a bad envelope with the field's name, whereas a string outside the known
  // set gives an unsupported case with the value itself, as for "Register" or "asleep". The push
  // version must be an integer and has no fallback: "3" and 3.0 are refused, unlike the pane line
  // count. A privacy of the wrong type is dropped, but an unknown privacy word is refused. A
  // register without a capability still decodes, so later code has to cope with its absence.
  const std::pair<const char*, Expected> cases[] = {
      {R"({"kind":"turnInterrupt","v":1,"eco":"happy","agentID":"a","turnID":"t"})",
       R::TurnInterrupt{Ecosystem::happy, "a", "t"}},
      {R"({"kind":"turnInterrupt","v":1,"eco":"happy","agentID":"a","turnID":""})", badEnvelope("turnInterrupt")},
      {R"({"kind":"turnInterrupt","v":1,"eco":"happy","agentID":"","turnID":"t"})", badEnvelope("turnInterrupt")},
      {R"({"kind":"turnInterrupt","v":1,"eco":"happy","agentID":"a"})", badEnvelope("turnID")},
      {R"({"kind":"pushCapability","v":1,"action":"register","privacy":"maybe","version":3})", unsupportedCase("maybe")},
      {R"({"kind":"pushCapability","v":1,"action":"register","version":3})",
       R::PushCapability{"register", std::nullopt, 3, std::nullopt}},
      {R"({"kind":"pushCapability","v":1,"action":"clear","version":3,"privacy":5,"capability":"Y2Fw"})",
       R::PushCapability{"clear", "Y2Fw", 3, std::nullopt}},
      {R"({"kind":"pushCapability","v":1,"action":"register","version":3,"privacy":"hide"})",
       R::PushCapability{"register", std::nullopt, 3, "hide"}},
      {R"({"kind":"pushCapability","v":1,"action":"Register","version":3})", unsupportedCase("Register")},
      {R"({"kind":"pushCapability","v":1,"version":3})", badEnvelope("action")},
      {R"({"kind":"pushCapability","v":1,"action":"clear","version":"3"})", badEnvelope("version")},
      {R"({"kind":"pushCapability","v":1,"action":"clear","version":3.0})", badEnvelope("version")},
      {R"({"kind":"pushCapability","v":1,"action":"clear"})", badEnvelope("version")},
      {R"({"kind":"appStateChanged","v":1})", badEnvelope("state")},
      {R"({"kind":"appStateChanged","v":1,"state":"asleep"})", unsupportedCase("asleep")},
      {R"({"kind":"appStateChanged","v":1,"state":"background"})", R::AppStateChanged{"background"}},
      {R"({"kind":"authDecision","v":1,"decision":"maybe"})", unsupportedCase("maybe")},
      {R"({"kind":"authDecision","v":1,"decision":"approved"})", badEnvelope("requestID")},
      {R"({"kind":"authDecision","v":1,"requestID":"q"})", badEnvelope("decision")},
      {R"({"kind":"authDecision","v":1,"decision":"declined","requestID":"q"})", R::AuthDecision{"q", "declined"}},
      {R"({"kind":"authCredential","v":1,"requestID":"q","secret":"hunter2"})", R::AuthCredential{"q", "hunter2"}},
      {R"({"kind":"authCredential","v":1,"requestID":"q"})", badEnvelope("secret")},
      {R"({"kind":"provisioningRequest","v":1,"eco":"opencode","grantType":"password","payloadB64":"cA=="})",
       R::Provisioning{"opencode", "password", "cA=="}},
      {R"({"kind":"provisioningRequest","v":1,"grantType":"password","payloadB64":"cA=="})", badEnvelope("eco")},
      {R"({"kind":"provisioningRequest","v":1,"eco":"happy","payloadB64":"cA=="})", badEnvelope("grantType")},
      {R"({"kind":"provisioningRequest","v":1,"eco":"happy","grantType":"g"})", badEnvelope("payloadB64")},
  };
  // The authDecision rows also fix an order: "maybe" without a requestID reports the decision, so
  // the decision is judged before the id. A provisioning request keeps its eco as plain text, not
  // as an Ecosystem value.
  for (const auto& [payload, expected] : cases) expectDecodes(payload, expected);
}

// This kind has its own version rule: it must be the integer 2. Both 1 and 2.0 fail with "orgState
// version", not with the unsupported version error other kinds give.
TEST(DeviceRequest, OrganisationState) {
  // The timestamp of -17 shows that negative values are kept, neither refused nor raised to zero.
  const OrgStateEntry entry{{"h", "a"}, true, -17, "d"};
  // Rows with an empty key object show the order: a bad archived or updatedAt is reported although
  // hostID and agentID are missing too, so the contents of the key are read after both. A key that
  // is not an object fails earlier, as "key". updatedAt must fit a signed 64-bit integer;
  // 9223372036854775808 is one too large and is refused, as is 1.5.
  const std::pair<const char*, Expected> cases[] = {
      {R"({"kind":"orgStateSet","v":2,"key":{"hostID":"h","agentID":"a"},"archived":true,"updatedAt":-17,"deviceID":"d"})",
       R::OrgStateSet{entry}},
      {R"({"kind":"orgStateSet","v":1,"key":{"hostID":"h","agentID":"a"},"archived":true,"updatedAt":1,"deviceID":"d"})",
       badEnvelope("orgState version")},
      {R"({"kind":"orgStateSet","v":2.0,"key":{},"archived":true,"updatedAt":1,"deviceID":"d"})",
       badEnvelope("orgState version")},
      {R"({"kind":"orgStateSet","v":2,"key":["h"],"archived":true,"updatedAt":1,"deviceID":"d"})", badEnvelope("key")},
      {R"({"kind":"orgStateSet","v":2,"key":{},"archived":"yes","updatedAt":1,"deviceID":"d"})", badEnvelope("archived")},
      {R"({"kind":"orgStateSet","v":2,"key":{},"archived":false,"updatedAt":1.5,"deviceID":"d"})",
       badEnvelope("updatedAt")},
      {R"({"kind":"orgStateSet","v":2,"key":{},"archived":false,"updatedAt":9223372036854775808,"deviceID":"d"})",
       badEnvelope("updatedAt")},
      {R"({"kind":"orgStateSet","v":2,"key":{"agentID":"a"},"archived":false,"updatedAt":1,"deviceID":"d"})",
       badEnvelope("hostID")},
      {R"({"kind":"orgStateSet","v":2,"key":{"hostID":"h"},"archived":false,"updatedAt":1,"deviceID":"d"})",
       badEnvelope("agentID")},
      {R"({"kind":"orgStateSet","v":2,"key":{"hostID":"h","agentID":"a"},"archived":false,"updatedAt":1})",
       badEnvelope("deviceID")},
  };
  for (const auto& [payload, expected] : cases) expectDecodes(payload, expected);
}

// Kinds decoded whole by their own records: their validity fails with the
// kind as label, their own decoders' errors pass through unchanged.
TEST(DeviceRequest, RecordKinds) {
  const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  // The parse result is dereferenced without a check, so the constant above must remain a
  // well-formed UUID. Payloads carry the text while expected values carry the parsed id.
  const auto id = *support::Uuid::parse(uuid);
  // Kept as a string because the next case derives a wrong payload from it by changing a single
  // value.
  const std::string sessionModel =
      R"({"kind":"paseoSessionModel","v":1,"eco":"paseo","id":")" + uuid + R"(","agentID":"a1","intent":"catalog"})";
  expectDecodes(sessionModel, R::PaseoSessionModel{domain::PaseoSessionModelWire::Request(
                                  id, "a1", domain::PaseoSessionModelWire::Intent::catalog, std::nullopt)});
  std::string wrongEco = sessionModel;
  // The search text includes both quotes, so it skips the kind, where "paseo" is followed by more
  // letters, and finds the eco value. The count of 7 covers the five letters and two quotes.
  wrongEco.replace(wrongEco.find("\"paseo\""), 7, "\"happy\"");
  expectDecodes(wrongEco, badEnvelope("paseoSessionModel"));
  // The refusal names the record's kind and not the field at fault, so a caller cannot tell from
  // the error which rule of the record was broken.
  expectDecodes(R"({"kind":"paseoThinking","v":1,"eco":"paseo","id":")" + uuid +
                    R"(","agentID":"a1","optionID":"high"})",
                badEnvelope("paseoThinking"));
  expectDecodes(R"({"kind":"paseoPlanMode","v":1,"eco":"paseo","requestID":")" + uuid + R"(","agentID":""})",
                badEnvelope("paseoPlanMode"));
  expectDecodes(R"({"kind":"paseoServiceTier","v":1,"eco":"paseo","id":")" + uuid + R"(","directory":"rel"})",
                badEnvelope("paseoServiceTier"));
  // With the id missing, the record's own decoder throws before its validity can be judged.
  // expectDecodes cannot express this, since it accepts only a DataPlaneCodecError as the expected
  // failure.
  EXPECT_THROW(Codec::decodeDeviceRequest(bytes(R"({"kind":"paseoThinking","v":1,"eco":"paseo","agentID":"a1"})")),
               support::DecodeError);

  // The push control record does without an ecosystem, and its version belongs to the record
  // itself.
  expectDecodes(R"({"kind":"pushControl","v":1,"action":"clear","version":2})",
                R::PushControl{pairing::PushControlWire::Request(pairing::PushControlWire::Action::clear, 2)});
  // Version 2 is therefore an invalid record labelled "pushControl", not the unsupported version
  // error that the common version check would give.
  expectDecodes(R"({"kind":"pushControl","v":2,"action":"clear","version":2})", badEnvelope("pushControl"));
  // The action is matched by exact spelling inside the record, and the failure keeps the type
  // thrown there.
  EXPECT_THROW(Codec::decodeDeviceRequest(bytes(R"({"kind":"pushControl","v":1,"action":"Register"})")),
               support::DecodeError);

  // Neither a version nor an ecosystem is present, yet this kind decodes, so it must be recognised
  // before the common envelope checks. The payload is Base64 for three bytes, {"}, which are not
  // valid JSON; the decoder has to hand them over as they are.
  expectDecodes(R"({"kind":"hostSetupMutation","id":")" + uuid + R"(","payload":"eyJ9"})",
                R::HostSetupMutation{pairing::HostSetupWire::Mutation(id, bytes("{\"}"))});
  expectDecodes(R"({"kind":"hostSetupMutation","id":")" + uuid + R"(","payload":""})", badEnvelope("hostSetupMutation"));

  // The configuration request reuses the selection format of thread creation, including version 2
  // for a paseo selection with a thinking option.
  auto configured = selection();
  configured.thinkingOptionID = "high";
  expectDecodes(
      R"({"kind":"threadCreationConfiguration","v":2,"eco":"paseo","operationID":"o","agentID":"a",)"
      R"("selection":{"mode":"local","thinkingOptionID":"high"}})",
      R::ThreadCreationConfiguration{CreationConfigurationWire::Request{Ecosystem::paseo, "o", "a", configured}});
  // This failure is an enumerator of the configuration record and not a codec error, so it needs
  // EXPECT_RAISES. A decoder change that wrapped it in a bad envelope would break callers that
  // look for this value.
  EXPECT_RAISES(CreationConfigurationWire::Failure::invalidEnvelope, {
    Codec::decodeDeviceRequest(bytes(R"({"kind":"threadCreationConfiguration","v":1,"eco":"happy","operationID":"o",)"
                                     R"("agentID":"a","selection":{"mode":"local","thinkingOptionID":"high"}})"));
  }) << "decoded";
}

// Test frameworks and logs print requests, so the printed form of these two types must leave out
// the secret and the provisioning payload.
TEST(DeviceRequest, SecretsNeverPrint) {
  const R::AuthCredential credential{"q", "hunter2"};
  const R::Provisioning provisioning{"opencode", "password", "c2VjcmV0"};
  std::ostringstream out;
  // Printing is tried along separate routes: each type streamed directly, and the credential
  // wrapped in the DeviceRequest variant, which is what a failed comparison in expectDecodes would
  // print.
  out << credential << provisioning << ::testing::PrintToString(DeviceRequest(credential));
  // A search for the value itself is used rather than a comparison with a fixed output, so the
  // printed layout may change as long as the secret stays out.
  EXPECT_EQ(out.str().find("hunter2"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("c2VjcmV0"), std::string::npos) << out.str();
  // And no error of a request names a value it carries.
  EXPECT_TRUE(failsWith([] { Codec::decodeDeviceRequest(bytes(R"({"kind":"authCredential","v":1,"secret":"hunter2"})")); },
                        badEnvelope("requestID")));
}

// These decoders take one kind each and do not go through the dispatch of device requests.
TEST(DeviceRequest, GitRequestsAndTheStandaloneCredential) {
  const auto diff = [](std::string_view payload) { return Codec::decodeGitDiffRequest(bytes(payload)); };
  // The query has two forms on the wire, an object with a file path or the plain word "summary",
  // and each decodes to its own type.
  EXPECT_EQ(diff(R"({"kind":"gitDiffRequest","v":1,"eco":"happy","operationID":"o","threadKey":"t",)"
                 R"("query":{"file":"src/a.c"}})"),
            (Codec::GitDiffRequest{Ecosystem::happy, "o", Codec::git_diff_query::File{"src/a.c"}, "t"}));
  EXPECT_EQ(diff(R"({"kind":"gitDiffRequest","v":1,"eco":"paseo","operationID":"o","threadKey":"t","query":"summary"})"),
            (Codec::GitDiffRequest{Ecosystem::paseo, "o", Codec::git_diff_query::Summary{}, "t"}));
  // Text that is not JSON, a wrong kind and a wrong version all collapse into "envelope" here,
  // whereas the device request decoder tells them apart. The later rows each lack more than one
  // field and so fix the order: eco, query, operationID, threadKey.
  const std::pair<const char*, DataPlaneCodecError> refusals[] = {
      {R"({"kind":"gitDiffRequest","v":2,"eco":"happy"})", badEnvelope("envelope")},
      {R"({"kind":"gitDiffRequest","v":1.0,"eco":"happy"})", badEnvelope("envelope")},
      {R"({"kind":"gitdiffrequest","v":1,"eco":"happy"})", badEnvelope("envelope")},
      {"[]", badEnvelope("envelope")},
      {"nope", badEnvelope("envelope")},
      {R"({"kind":"gitDiffRequest","v":1,"eco":"x"})", badEnvelope("eco")},
      {R"({"kind":"gitDiffRequest","v":1,"eco":"happy","query":"Summary"})", badEnvelope("query")},
      {R"({"kind":"gitDiffRequest","v":1,"eco":"happy","query":{"file":3}})", badEnvelope("query")},
      {R"({"kind":"gitDiffRequest","v":1,"eco":"happy","query":"summary","threadKey":"t"})", badEnvelope("operationID")},
      {R"({"kind":"gitDiffRequest","v":1,"eco":"happy","query":"summary","operationID":"o"})", badEnvelope("threadKey")},
  };
  for (const auto& [payload, error] : refusals) {
    // The init-capture makes a copy of payload because C++17 does not allow a lambda to capture a
    // structured binding by name. The error is used outside the lambda and needs no such copy.
    EXPECT_TRUE(failsWith([&, payload = payload] { diff(payload); }, error)) << payload;
  }

  const auto branches = [](std::string_view payload) { return Codec::decodeGitBranchCatalogRequest(bytes(payload)); };
  EXPECT_EQ(branches(R"({"kind":"gitBranchCatalogRequest","v":1,"eco":"paseo","operationID":"o","directory":"/r"})"),
            (Codec::GitBranchCatalogRequest{Ecosystem::paseo, "o", "/r"}));
  EXPECT_TRUE(failsWith([&] { branches(R"({"kind":"gitBranchCatalogRequest","v":1,"eco":"paseo","operationID":"o"})"); },
                        badEnvelope("directory")));
  // A diff request is refused at the envelope even though its version and eco are fine, so the two
  // git kinds cannot be swapped.
  EXPECT_TRUE(failsWith([&] { branches(R"({"kind":"gitDiffRequest","v":1,"eco":"paseo"})"); }, badEnvelope("envelope")));

  // The standalone decoder returns the same AuthCredential type as the device request route, so
  // code that receives it can handle both alike.
  EXPECT_EQ(Codec::decodeAuthCredential(bytes(R"({"kind":"authCredential","v":1,"requestID":"q","secret":""})")),
            (R::AuthCredential{"q", ""}));
  // Version 2 is an envelope error here, and it is reported before the missing requestID and
  // secret.
  EXPECT_TRUE(failsWith([] { Codec::decodeAuthCredential(bytes(R"({"kind":"authCredential","v":2})")); },
                        badEnvelope("envelope")));
}

}  // namespace device_request_test
}  // namespace varn::connector
