/*
 * Pins the JSON form of SemanticState from both sides: the exact text it writes and the texts it
 * accepts or refuses. Two builders supply the states, one with the required parts alone and one
 * with the optional faces filled in, and a literal of the minimal document serves as the base that
 * other documents are made from. The tests go from exact bytes, through round trips and a table of
 * refusals, to the difference between absent and empty values. The last test covers the static
 * helper that shortens operation ids and uses no JSON.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "observability/automation/semantic_state.h"
#include "observability/automation/wire_json.h"

namespace varn::observability {
namespace semantic_state_test {

using support::DecodeError;

// Leaves `schema` and the optional faces unset, so the tag in the written text comes from the
// type's own default.
SemanticState minimalState() {
  SemanticState state;
  // The half second shows that fractions survive: 1767312000.5 is written as
  // 2026-01-02T00:00:00.500Z. A half is exact in binary, so no rounding blurs the comparison.
  state.capturedAt = support::Date::fromUnixSeconds(1767312000.5);
  state.build = {.sha = "abc123", .version = "1.2", .configuration = "Debug"};
  state.route = {.page = SemanticRoutePage::home};
  state.composer = {.draftPresent = false, .queueCount = 0};
  return state;
}

// Compared byte for byte, so it fixes the writer's habits as well as its values: keys in
// alphabetical order, no spaces, the slash escaped as `\/`, empty lists written as `[]`, and unset
// faces left out. It must stay in step with `minimalState`.
const std::string kMinimalText =
    R"({"build":{"configuration":"Debug","sha":"abc123","version":"1.2"},"capturedAt":"2026-01-02T00:00:00.500Z",)"
    R"("composer":{"draftPresent":false,"queueCount":0},"conversations":[],"hosts":[],"route":{"page":"home"},)"
    R"("schema":"varn.semantic-state\/v1"})";

// `kMinimalText` with `member` ("key":value) put in before its closing brace.
std::string withMember(const std::string& member) {
  // The new member always lands last. If its key is already in the base, as with `hosts` and
  // `conversations`, the document then holds that key twice.
  return kMinimalText.substr(0, kMinimalText.size() - 1) + "," + member + "}";
}

// Several values here are set but zero, false or empty, such as `queuedFailedCount`,
// `environmentProgressVisible` and `mutedReason`. A writer that dropped such values would fail the
// round trip.
SemanticState fullState() {
  SemanticState state = minimalState();
  state.route = {.page = SemanticRoutePage::thread, .conversationIdPrefix = "c0ffee"};
  state.hosts = {{.idPrefix = "h1", .name = "Mac", .state = SemanticHostState::degraded,
                  .typedError = SemanticTypedError::authRejected, .queuedCount = 3}};
  state.banner = SemanticState::Banner{.kind = "offline", .typedKey = "host.offline"};
  state.conversations = {{.idPrefix = "c0ffee", .hostIdPrefix = "h1", .title = "Fix /tmp", .messageCount = 9,
                          .unreadCount = 2,
                          .control = ConversationControl{.maySend = true, .activeTurnCount = 1, .pendingPermissionCount = 0},
                          .queuedFailedCount = 0}};
  state.composer = {.draftPresent = true, .queueCount = 2};
  state.bootError = "keychain";
  state.terminal = std::vector<SemanticState::SemanticTerminalTab>{
      {.sessionIdPrefix = "s1", .kind = "shell", .status = "running", .mutedReason = ""}};
  state.herdrPanes = std::vector<SemanticState::SemanticHerdrPane>{
      {.sessionIdPrefix = "", .paneIdPrefix = "p1", .hostIdPrefix = "h1", .title = "", .status = "idle"}};
  // The operation prefixes are out of alphabetical order, so the round trip also shows that list
  // order is kept and not sorted.
  state.newThread = SemanticState::NewThreadFace{
      .mode = SemanticNewThreadMode::worktree,
      .branchSelector = SemanticState::NewThreadFace::BranchSelector{
          .status = SemanticState::NewThreadFace::BranchSelector::Status::ready, .occupiedCount = 1, .branchCount = 0},
      .creationPhase = SemanticState::NewThreadFace::CreationPhase{
          .phase = SemanticState::NewThreadFace::CreationPhase::Phase::failed, .code = "branchOccupied"},
      .environmentProgressVisible = false,
      .creationStage = "clone",
      .resumableOperationPrefixes = std::vector<std::string>{"op-b", "op-a"}};
  state.console = SemanticConsoleFacet{.open = true, .bodyKind = SemanticConsoleBody::placeholder, .skinId = "s"};
  state.features = FeatureAdmissionFace{.pageFeature = "threads", .admitted = {"threads", "diffs"}};
  state.homeVisibility =
      std::vector<SemanticState::HomeVisibilityRow>{{.hostID = "h1", .agentID = "a1", .hiddenReason = "archived"}};
  return state;
}

// Equality is checked in both directions, since a writer and a reader could each be wrong without
// the other showing it.
TEST(SemanticState, AMinimalDocumentWritesItsSevenKeysExactly) {
  EXPECT_EQ(minimalState().schema, SemanticState::schemaValue);
  EXPECT_EQ(minimalState().wireJSON(), kMinimalText);
  EXPECT_EQ(SemanticState::fromWireJSON(kMinimalText), minimalState());
}

TEST(SemanticState, EveryFaceRoundTripsAndRewritesTheSameBytes) {
  const std::string text = fullState().wireJSON();
  const SemanticState back = SemanticState::fromWireJSON(text);
  // Comparing values catches a field lost on the way; comparing the text again below catches
  // output that depends on how the state was built.
  EXPECT_EQ(back, fullState());
  EXPECT_EQ(back.wireJSON(), text);
  // Spot checks of the spelled keys and raw values in the bytes.
  for (const char* fragment : {R"("typedError":"auth_rejected")", R"("hostID":"h1")", R"("agentID":"a1")",
                               R"("queuedFailedCount":0)", R"("title":"Fix \/tmp")", R"("mutedReason":"")",
                               R"("resumableOperationPrefixes":["op-b","op-a"])", R"("environmentProgressVisible":false)",
                               R"("branchCount":0)", R"("status":"ready")", R"("phase":"failed")",
                               R"("mode":"worktree")", R"("page":"thread")"}) {
    // A round trip can't notice a key misspelled alike in the writer and the reader, so these
    // fragments are matched against the text itself. The wire spelling may differ from the C++
    // name: `authRejected` is written as `auth_rejected`.
    EXPECT_NE(text.find(fragment), std::string::npos) << fragment;
  }
}

TEST(SemanticState, DecodingRefusesWhatTheDocumentRulesRefuse) {
  struct Case {
    std::string text;
    bool decodes;
  };
  // Left without its closing brace so that a case can add members before closing it; the
  // conversation below works the same way.
  const std::string host = R"({"idPrefix":"h","name":"n","state":"online","queuedCount":0)";
  const std::string conversation = R"({"idPrefix":"c","hostIdPrefix":"h","messageCount":1,"unreadCount":0)";
  // The `hosts` and `conversations` cases rely on the later of two equal keys being read: were the
  // base's empty list used, the bad entries would go unseen and nothing would throw. In the full
  // documents at the end, the tag `s` is not what gets them refused, as any tag is kept. Their
  // faults are a missing member, `Home` with a capital, and a time without fractional seconds.
  const Case cases[] = {
      {withMember(R"("banner":null)"), true},
      {withMember(R"("unknown":{"deep":[1,2]})"), true},
      {withMember(R"("hosts":[)" + host + "}]"), true},
      {withMember(R"("hosts":[)" + host + R"(,"typedError":null}])"), true},
      {withMember(R"("hosts":[)" + host + R"(,"typedError":"authRejected"}])"), false},
      {withMember(R"("hosts":[{"idPrefix":"h","name":"n","state":"asleep","queuedCount":0}])"), false},
      {withMember(R"("hosts":[{"idPrefix":"h","name":"n","state":"online","queuedCount":1.5}])"), false},
      {withMember(R"("conversations":[)" + conversation + R"(,"control":{"maySend":true,"activeTurnCount":0}}])"),
       false},
      {withMember(R"("newThread":{"mode":"remote"})"), false},
      {withMember(R"("newThread":{"mode":null})"), true},
      {withMember(R"("newThread":{"branchSelector":{"status":"idle","occupiedCount":0}})"), false},
      {withMember(R"("newThread":{"branchSelector":{"status":"ready"}})"), false},
      {withMember(R"("newThread":{"creationPhase":{"code":"x"}})"), false},
      {withMember(R"("terminal":[{"sessionIdPrefix":"s","kind":"k"}])"), false},
      {withMember(R"("herdrPanes":[{"sessionIdPrefix":"s","paneIdPrefix":"p","title":"t","status":"s"}])"), false},
      {withMember(R"("features":{"pageFeature":"x"})"), false},
      {R"({"build":{"configuration":"D","sha":"s","version":"v"},"capturedAt":"2026-01-02T00:00:00.500Z",)"
       R"("conversations":[],"hosts":[],"route":{"page":"home"},"schema":"s"})",
       false},  // no composer
      {R"({"build":{"configuration":"D","sha":"s","version":"v"},"capturedAt":"2026-01-02T00:00:00.500Z",)"
       R"("composer":{"draftPresent":true},"conversations":[],"hosts":[],"route":{"page":"home"},"schema":"s"})",
       false},  // a composer without its queue count
      {R"({"build":{"configuration":"D","sha":"s","version":"v"},"capturedAt":"2026-01-02T00:00:00.500Z",)"
       R"("composer":{"draftPresent":true,"queueCount":0},"conversations":[],"hosts":[],"route":{"page":"Home"},)"
       R"("schema":"s"})",
       false},
      {R"({"build":{"configuration":"D","sha":"s","version":"v"},"capturedAt":"2026-01-02T00:00:00Z",)"
       R"("composer":{"draftPresent":true,"queueCount":0},"conversations":[],"hosts":[],"route":{"page":"home"},)"
       R"("schema":"s"})",
       false},
  };
  for (const Case& c : cases) {
    if (c.decodes) {
      EXPECT_NO_THROW(SemanticState::fromWireJSON(c.text)) << c.text;
    } else {
      // The exception type matters: a bad document that raises anything other than DecodeError
      // fails the case.
      EXPECT_THROW(SemanticState::fromWireJSON(c.text), DecodeError) << c.text;
    }
  }
}

TEST(SemanticState, KeepsAnotherSchemaTagAndTellsAbsentFromEmptyOrZero) {
  std::string other = kMinimalText;
  // The 23 counts the characters as they stand in the JSON, including the backslash before the
  // slash. Reading removes that escape, hence `other/v9` below.
  other.replace(other.find("varn.semantic-state\\/v1"), 23, "other\\/v9");
  EXPECT_EQ(SemanticState::fromWireJSON(other).schema, "other/v9");

  SemanticState empty = minimalState();
  // An empty list that is set differs from no list at all, both in equality and in the text, where
  // it appears as `[]`.
  empty.terminal = std::vector<SemanticState::SemanticTerminalTab>{};
  EXPECT_NE(empty, minimalState());
  // Appending matches the writer's output here because `terminal` sorts after `schema`, the last
  // key of the base. A key that sorts earlier would need another expected text.
  EXPECT_EQ(empty.wireJSON(), withMember(R"("terminal":[])"));

  SemanticState::Conversation absent{.idPrefix = "c", .hostIdPrefix = "h"};
  SemanticState::Conversation zero = absent;
  zero.queuedFailedCount = 0;
  EXPECT_NE(absent, zero);
  // The two plain counts are written even at zero, while the unset `title`, `control` and
  // `queuedFailedCount` are left out.
  EXPECT_EQ(wire::text(absent), R"({"hostIdPrefix":"h","idPrefix":"c","messageCount":0,"unreadCount":0})");

  // Every member of this face is optional, so the empty object is its valid default form and reads
  // back as equal.
  EXPECT_EQ(wire::text(SemanticState::NewThreadFace{}), "{}");
  EXPECT_EQ(wire::fromText<SemanticState::NewThreadFace>("{}"), SemanticState::NewThreadFace{});
  EXPECT_EQ(wire::text(FeatureAdmissionFace{}), R"({"admitted":[]})");
  EXPECT_EQ(wire::text(SemanticState::Route{.page = SemanticRoutePage::needsYou}), R"({"page":"needsYou"})");
  EXPECT_EQ(wire::text(SemanticState::SemanticHerdrPane{}),
            R"({"hostIdPrefix":"","paneIdPrefix":"","sessionIdPrefix":"","status":"","title":""})");
}

// The cut starts at 12 characters and grows until it differs from the other ids; an id shorter
// than that stays whole.
TEST(SemanticState, UniqueOperationPrefixesCutEachIdToItsShortestDistinctStart) {
  const std::string shared15 = "abcdefghijklmno";
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> prefixes;
  };
  // Worked cases: two ids sharing 15 characters need 16 to differ, while two that already differ
  // at the tenth are still cut at 12. A 14-character id that begins a longer one stays whole, and
  // the longer one takes 15. Identical ids can never be told apart, so they don't lengthen each
  // other and both stop at 12. Results keep the order and number of the input.
  const Case cases[] = {
      {{}, {}},
      {{shared15 + "PQRST", shared15 + "UVWXY"}, {shared15 + "P", shared15 + "U"}},  // 16 characters each
      {{"short-id"}, {"short-id"}},
      {{"abcdefgh-12345678", "abcdefgh-xxxxxxxx"}, {"abcdefgh-123", "abcdefgh-xxx"}},  // 17 characters
      {{"abcdefghijklmn", "abcdefghijklmnopqrst"}, {"abcdefghijklmn", "abcdefghijklmno"}},
      {{std::string(30, 'z'), std::string(30, 'z'), "other-id-entirely-0000000000"},
       {std::string(12, 'z'), std::string(12, 'z'), "other-id-ent"}},
      // Characters, not bytes: twelve accented letters are one cut.
      {{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9XYZ"},
       {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    // The failure label is the first id, guarded because the first case has none to index.
    EXPECT_EQ(SemanticState::uniqueOperationPrefixes(c.ids), c.prefixes) << (c.ids.empty() ? "" : c.ids[0]);
  }
}

}  // namespace semantic_state_test
}  // namespace varn::observability
