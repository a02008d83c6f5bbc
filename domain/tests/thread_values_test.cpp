/*
 * Pins down the JSON text, equality rules and small decisions of the domain's value types for
 * threads, projects, approval modes, creation status and sync. Most checks feed literal JSON or a
 * hand-built value through encodeJsonText and decodeJsonText, then compare the result with an
 * exact string or an equal value. Refused input goes through expectDecodeFails, which wants a
 * DecodeError and, where given, its exact description. The expected strings have sorted keys and
 * leave out absent optionals, so a change in key order or in null handling shows up here as a text
 * mismatch. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "domain/approval_mode.h"
#include "domain/paseo_bindings.h"
#include "domain/paseo_fork_attachment.h"
#include "domain/project_identity.h"
#include "domain/snapshot_coverage.h"
#include "domain/sync_cursor.h"
#include "domain/thread_creation_status.h"
#include "domain/thread_selection.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace thread_values_test {

using support::DecodeError;
using support::decodeJsonText;
using support::encodeJsonText;

// Passes only when decoding throws DecodeError. With a null description any DecodeError will do;
// otherwise the message must match too. A different exception type is not caught here and ends the
// calling test.
template <class T>
void expectDecodeFails(std::string_view text, const char* description = nullptr) {
  try {
    decodeJsonText<T>(text);
    // ADD_FAILURE is non-fatal, so the checks after this one still run, and the offending JSON is
    // printed.
    ADD_FAILURE() << text;
  } catch (const DecodeError& e) {
    if (description) {
      EXPECT_EQ(e.description(), description) << text;
    }
  }
}

// An ID's length limit is 128 bytes, and the empty ID is refused. Content is not inspected: a lone
// space or control bytes pass.
TEST(ApprovalMode, IdsTiersAndCatalogJson) {
  EXPECT_FALSE(ApprovalMode::isValidID(""));
  EXPECT_TRUE(ApprovalMode::isValidID(" "));
  EXPECT_TRUE(ApprovalMode::isValidID(std::string(128, 'a')));
  EXPECT_FALSE(ApprovalMode::isValidID(std::string(129, 'a')));
  std::string threeByte;
  // Each euro sign takes three UTF-8 bytes, so 42 of them make 126. Adding "ab" gives 128 and
  // passes; adding a 43rd sign gives 129 and fails, although that is just 43 characters. This
  // separates counting bytes from counting characters.
  for (int i = 0; i < 42; ++i) threeByte += "\xE2\x82\xAC";
  EXPECT_TRUE(ApprovalMode::isValidID(threeByte + "ab"));
  EXPECT_FALSE(ApprovalMode::isValidID(threeByte + "\xE2\x82\xAC"));
  // The explicit length keeps the NUL byte. Without it the literal would end at once and give the
  // empty string, which is invalid.
  EXPECT_TRUE(ApprovalMode::isValidID(std::string("\0\n", 2)));

  // approvalColorTierFromRaw is lenient: absent, empty or wrongly cased input becomes other.
  // enumFromRaw is strict and gives nullopt for the same "Safe", so the two are not
  // interchangeable.
  EXPECT_EQ(approvalColorTierFromRaw(std::nullopt), ApprovalColorTier::other);
  EXPECT_EQ(approvalColorTierFromRaw(""), ApprovalColorTier::other);
  EXPECT_EQ(approvalColorTierFromRaw("Safe"), ApprovalColorTier::other);
  EXPECT_EQ(approvalColorTierFromRaw("planning"), ApprovalColorTier::planning);
  EXPECT_EQ(support::enumFromRaw<ApprovalColorTier>("other"), ApprovalColorTier::other);
  EXPECT_EQ(support::enumFromRaw<ApprovalColorTier>("Safe"), std::nullopt);

  const ApprovalMode mode{"m", "M", std::nullopt, ApprovalColorTier::safe, false};
  auto unattended = mode;
  unattended.isUnattended = true;
  auto detailed = mode;
  detailed.detail = "d";
  EXPECT_NE(mode, unattended);
  EXPECT_NE(mode, detailed);
  EXPECT_NE(ApprovalApplyOutcome{ApprovalApplyAccepted{}}, ApprovalApplyOutcome{ApprovalApplyAcceptedNotice{"x"}});
  // A rejection that carries no text is a different outcome from one that says "why".
  EXPECT_NE(ApprovalApplyOutcome{ApprovalApplyRejected{}}, ApprovalApplyOutcome{ApprovalApplyRejected{"why"}});

  // An empty stops array is a valid catalog equal to the default one, but a missing or null array
  // is an error, not a shorthand for empty.
  EXPECT_EQ(decodeJsonText<ThinkingCatalog>(R"({"stops":[]})"), ThinkingCatalog{});
  expectDecodeFails<ThinkingCatalog>("{}");
  expectDecodeFails<ThinkingCatalog>(R"({"stops":null})");
  // The first field is nullopt and leaves no key in the text, while isDefault is written even
  // inside a nested stop.
  const ThinkingCatalog catalog{std::nullopt, "Opus", "high", {{"high", "High", true}}};
  EXPECT_EQ(encodeJsonText(catalog),
            R"({"currentID":"high","modelTitle":"Opus","stops":[{"id":"high","isDefault":true,"label":"High"}]})");
  EXPECT_EQ(decodeJsonText<ThinkingCatalog>(encodeJsonText(catalog)), catalog);
  expectDecodeFails<ThinkingStop>(R"({"id":"a","label":"b"})");
}

TEST(ProjectIdentity, EqualityShortNamesAndJson) {
  const ProjectKey byID{"h", "m", ProjectIdentityProjectID{"app"}, std::nullopt};
  const ProjectKey byLocation{"h", "m", ProjectIdentityLocation{"app"}, std::nullopt};
  EXPECT_NE(byID, byLocation);
  // Unequal keys may normally share a hash, so this asks for more than the container contract
  // does: the kind of identity has to feed the hash, because both keys hold the text "app".
  EXPECT_NE(std::hash<ProjectKey>{}(byID), std::hash<ProjectKey>{}(byLocation));
  auto rooted = byID;
  rooted.rootDirectory = "/a/b";
  auto slashed = byID;
  // Root directories compare as plain text, with no path clean-up: "/a/b" and "/a/b/" make two
  // different projects. An empty root also hashes differently from an absent one.
  slashed.rootDirectory = "/a/b/";
  auto emptyRoot = byID;
  emptyRoot.rootDirectory = "";
  EXPECT_NE(rooted, byID);
  EXPECT_NE(rooted, slashed);
  EXPECT_NE(std::hash<ProjectKey>{}(emptyRoot), std::hash<ProjectKey>{}(byID));
  // The extra parentheses keep the commas inside the braces from being read as macro argument
  // separators.
  EXPECT_NE(byID, (ProjectKey{"h", "m", ProjectIdentityProjectID{"App"}, std::nullopt}));

  // For a location the short name is the last path component, with a trailing slash ignored; "/"
  // has no component and stays as it is. A project ID is returned verbatim, even when it looks
  // like a path, as "a/b/" does.
  EXPECT_EQ(shortName(ProjectIdentityLocation{"/Users/dev/app/"}), "app");
  EXPECT_EQ(shortName(ProjectIdentityLocation{"/Users/dev/app"}), "app");
  EXPECT_EQ(shortName(ProjectIdentityLocation{"/"}), "/");
  EXPECT_EQ(shortName(ProjectIdentityProjectID{"p-123"}), "p-123");
  EXPECT_EQ(shortName(ProjectIdentityProjectID{"a/b/"}), "a/b/");

  // A case is written as an object keyed by the case name, with its unlabelled payload under "_0".
  // The absent rootDirectory is omitted on writing, and an explicit null reads back as absent.
  EXPECT_EQ(encodeJsonText(byID), R"({"hostID":"h","identity":{"projectID":{"_0":"app"}},"machineID":"m"})");
  EXPECT_EQ(decodeJsonText<ProjectKey>(
                R"({"hostID":"h","identity":{"projectID":{"_0":"app"}},"machineID":"m","rootDirectory":null})"),
            byID);
  // Unknown keys are skipped both beside the case key and inside its payload, so the key count
  // covers known case names: here it is one, despite "other".
  EXPECT_EQ(decodeJsonText<ProjectIdentity>(R"({"projectID":{"_0":"x","y":1},"other":2})"),
            ProjectIdentity{ProjectIdentityProjectID{"x"}});
  expectDecodeFails<ProjectIdentity>("{}", "Invalid number of keys found, expected one.");
  expectDecodeFails<ProjectIdentity>(R"({"projectID":{"_0":"a"},"location":{"_0":"b"}})",
                                     "Invalid number of keys found, expected one.");
  // The case key is known but its "_0" is missing. No description is passed, since this is not the
  // key-count error.
  expectDecodeFails<ProjectIdentity>(R"({"projectID":{}})");
  expectDecodeFails<ProjectAssociation>(R"({"known":{},"explicitNone":{}})",
                                        "Invalid number of keys found, expected one.");

  const ProjectAssociation known = ProjectAssociationKnown{rooted};
  const ProjectAssociation none = ProjectAssociationExplicitNone{ExecutionTarget{"h", "m"}};
  EXPECT_EQ(encodeJsonText(none), R"({"explicitNone":{"_0":{"hostID":"h","machineID":"m"}}})");
  for (const auto& value : {known, none}) {
    EXPECT_EQ(decodeJsonText<ProjectAssociation>(encodeJsonText(value)), value);
  }
  // Edits the encoded value as a JSON tree, to show that a stray key next to the case name does
  // not disturb decoding of an association.
  auto withExtra = support::encodeJson(known);
  withExtra["unrelated"] = true;
  EXPECT_EQ(support::decodeJson<ProjectAssociation>(withExtra), known);
}

TEST(ThreadSelection, JsonForms) {
  EXPECT_EQ(encodeJsonText(ThreadSelection{}), R"({"mode":"local"})");
  EXPECT_EQ(decodeJsonText<ThreadSelection>(R"({"mode":"local"})"), ThreadSelection{});
  expectDecodeFails<ThreadSelection>("{}");
  const auto worktree = decodeJsonText<ThreadSelection>(R"({"mode":"worktree","serviceTier":null,"x":1})");
  EXPECT_EQ(worktree.mode, ThreadWorkMode::worktree);
  EXPECT_EQ(worktree.serviceTier, std::nullopt);
  ThreadSelection fast;
  fast.serviceTier = SessionServiceTier::fast;
  // The wire names differ from the enumerator names: fast is written "priority" and standard is
  // written "default". The enumerator names themselves are refused on reading, so renaming an
  // enumerator must not touch its raw value.
  EXPECT_EQ(encodeJsonText(fast), R"({"mode":"local","serviceTier":"priority"})");
  fast.serviceTier = SessionServiceTier::standard;
  EXPECT_EQ(encodeJsonText(fast), R"({"mode":"local","serviceTier":"default"})");
  EXPECT_EQ(decodeJsonText<ThreadSelection>(R"({"mode":"local","serviceTier":"ultrafast"})").serviceTier,
            SessionServiceTier::ultrafast);
  expectDecodeFails<ThreadSelection>(R"({"mode":"local","serviceTier":"fast"})");
  expectDecodeFails<ThreadSelection>(R"({"mode":"local","serviceTier":"standard"})");
  expectDecodeFails<ThreadSelection>(R"({"mode":"Local"})");
  // hostID may be left out, as the first cases show, but a present value of the wrong type is an
  // error and is not treated as absent.
  expectDecodeFails<ThreadSelection>(R"({"mode":"local","hostID":3})");
  EXPECT_EQ(support::enumFromRaw<SessionServiceTier>("fast"), std::nullopt);
  EXPECT_EQ(support::enumFromRaw<SessionServiceTier>("priority"), SessionServiceTier::fast);

  // Absent optionals vanish from the text, while false and the empty thinkingOptions list are
  // still written. The decoder relies on that: the same object without thinkingOptions is refused
  // below.
  const ThreadOption bare{"o", "Option", std::nullopt, std::nullopt, false, std::nullopt, {}};
  EXPECT_EQ(encodeJsonText(bare), R"({"id":"o","isDefault":false,"thinkingOptions":[],"title":"Option"})");
  const ThreadOption model{"m", "M", "d", "busy", true, "main", {{"a", "A", false}, {"b", "B", true}}};
  auto reordered = model;
  // The order of thinking options is part of the value, so swapping two of them makes the option
  // unequal.
  std::swap(reordered.thinkingOptions[0], reordered.thinkingOptions[1]);
  EXPECT_NE(model, reordered);
  EXPECT_EQ(decodeJsonText<ThreadOption>(encodeJsonText(model)), model);
  expectDecodeFails<ThreadOption>(R"({"id":"o","title":"t","isDefault":false})");

  const ThreadGitOptions git{true, "main", {bare}};
  const auto gitBack = decodeJsonText<ThreadGitOptions>(encodeJsonText(git));
  EXPECT_TRUE(gitBack.isGit);
  EXPECT_EQ(gitBack.currentBranch, "main");
  EXPECT_EQ(gitBack.branches, git.branches);
  expectDecodeFails<ThreadGitOptions>(R"({"isGit":true})");

  NewThreadDraft draft{"d1", 3, "", {}, ThreadSelection{}, std::nullopt};
  EXPECT_EQ(encodeJsonText(draft), R"({"attachments":[],"id":"d1","revision":3,"selection":{"mode":"local"},"text":""})");
  EXPECT_EQ(decodeJsonText<NewThreadDraft>(encodeJsonText(draft)), draft);
  // The attachment's text is held as bytes, and the draft must survive the round trip both with
  // and without it.
  draft.forkAttachment = PaseoForkAttachment{{"h", "a"}, "/w/app", support::toBytes("context")};
  EXPECT_EQ(decodeJsonText<NewThreadDraft>(encodeJsonText(draft)), draft);
  expectDecodeFails<NewThreadDraft>(R"({"id":"d1","revision":3,"selection":{"mode":"local"},"text":""})");
  // The revision must be a JSON number; the string "3" is not converted.
  expectDecodeFails<NewThreadDraft>(R"({"attachments":[],"id":"d1","revision":"3","selection":{"mode":"local"},"text":""})");
}

TEST(PaseoValues, BindingsAndForkAttachmentJson) {
  const PaseoServiceTierWire::Binding tier{"m", SessionServiceTier::fast,
                                          {SessionServiceTier::standard, SessionServiceTier::fast}};
  EXPECT_EQ(encodeJsonText(tier), R"({"current":"priority","modelID":"m","options":["default","priority"]})");
  EXPECT_EQ(decodeJsonText<PaseoServiceTierWire::Binding>(encodeJsonText(tier)), tier);
  expectDecodeFails<PaseoServiceTierWire::Binding>(R"({"current":"fast","modelID":"m","options":[]})");
  expectDecodeFails<PaseoServiceTierWire::Binding>(R"({"current":"default","modelID":"m"})");

  const PaseoThinkingWire::Binding thinking{"p", "m", std::nullopt};
  EXPECT_EQ(encodeJsonText(thinking), R"({"modelID":"m","providerID":"p"})");
  EXPECT_EQ(decodeJsonText<PaseoThinkingWire::Binding>(R"({"modelID":"m","providerID":"p","currentID":null})"), thinking);
  // An absent currentID and an empty one are distinct, so null must not be decoded to "".
  EXPECT_NE(thinking, (PaseoThinkingWire::Binding{"p", "m", ""}));

  // Bytes are written as padded base64: two bytes give three characters and one "=". The decoder
  // wants that padding, so "aGk" is refused below.
  const PaseoForkAttachment fork{{"h", "a"}, "/w", {0x68, 0x69}};
  EXPECT_EQ(encodeJsonText(fork), R"({"projectID":"/w","source":{"agentID":"a","hostID":"h"},"text":"aGk="})");
  EXPECT_EQ(decodeJsonText<PaseoForkAttachment>(encodeJsonText(fork)), fork);
  expectDecodeFails<PaseoForkAttachment>(R"({"projectID":"/w","source":{"agentID":"a","hostID":"h"},"text":"aGk"})");
  expectDecodeFails<PaseoForkAttachment>(R"({"projectID":"/w","text":"aGk="})");
}

TEST(ThreadCreationStatus, FromResultAndJson) {
  // The status keeps the operation ID and the failure code; the second string of the failure,
  // "res", does not reach it. The optional second field stays empty, and the idempotent-start flag
  // is false in each full comparison here.
  const auto failed = ThreadCreationStatus::fromResult("op", HostCreationFailed{"local-validation", "res"});
  EXPECT_EQ(failed, (ThreadCreationStatus{"op", std::nullopt, ThreadCreationStatus::Phase::failed, std::nullopt,
                                          "local-validation", false}));
  const ConversationKey key{"h", "a"};
  // Of a created result just the conversation key is carried over. A pending result maps to
  // accepted, not to a phase of its own name.
  EXPECT_EQ(ThreadCreationStatus::fromResult("op", HostCreationCreated{key, "res", "abc123"}),
            (ThreadCreationStatus{"op", std::nullopt, ThreadCreationStatus::Phase::completed, key, std::nullopt, false}));
  EXPECT_EQ(ThreadCreationStatus::fromResult("op", HostCreationPending{"remote"}),
            (ThreadCreationStatus{"op", std::nullopt, ThreadCreationStatus::Phase::accepted, std::nullopt, std::nullopt,
                                  false}));
  EXPECT_EQ(ThreadCreationStatus::fromResult("op", HostCreationUnknown{}).phase, ThreadCreationStatus::Phase::unknown);

  EXPECT_EQ(encodeJsonText(ThreadCreationStatus{"op", std::nullopt, ThreadCreationStatus::Phase::workspaceReady,
                                                std::nullopt, std::nullopt, true}),
            R"({"operationID":"op","phase":"workspaceReady","supportsIdempotentStart":true})");
  const ThreadCreationStatus full{"op", 7, ThreadCreationStatus::Phase::completed, key, std::nullopt, true};
  EXPECT_EQ(decodeJsonText<ThreadCreationStatus>(encodeJsonText(full)), full);
  expectDecodeFails<ThreadCreationStatus>(R"({"operationID":"op","phase":"workspace_ready","supportsIdempotentStart":true})");
  expectDecodeFails<ThreadCreationStatus>(R"({"operationID":"op","phase":"accepted"})");
  expectDecodeFails<ThreadCreationStatus>(R"({"operationID":"op","phase":"accepted","supportsIdempotentStart":null})");
  // The key may be absent, but a half-filled one lacking agentID fails the whole decode and is not
  // dropped.
  expectDecodeFails<ThreadCreationStatus>(
      R"({"operationID":"op","phase":"accepted","supportsIdempotentStart":false,"key":{"hostID":"h"}})");
}

TEST(ThreadCreationStatus, ErrorsFactsAndMarkers) {
  // Walks the enum itself, so a new error is expected to be proven local unless it is added to the
  // two exceptions here.
  for (auto error : support::allCases<ThreadCreationError>()) {
    const bool local = error != ThreadCreationError::conflict && error != ThreadCreationError::unverifiedCapability;
    EXPECT_EQ(isProvenLocal(error), local) << support::rawValue(error);
  }
  CreationFacts facts;
  // Handoff needs a conversation key, so default facts refuse it.
  EXPECT_FALSE(facts.canHandoff());
  facts.key = ConversationKey{"h", "a"};
  EXPECT_TRUE(facts.canHandoff());
  // A cancellation that is requested, succeeded or of unknown result blocks the handoff, because
  // the thread may be going away. One that failed or is unsupported leaves the thread usable. The
  // first entry names std::pair so that the list's element type can be deduced.
  for (auto [cancellation, can] : {std::pair{CreationCancellation::requested, false},
                                   {CreationCancellation::succeeded, false}, {CreationCancellation::unknown, false},
                                   {CreationCancellation::failed, true}, {CreationCancellation::unsupported, true}}) {
    facts.cancellation = cancellation;
    EXPECT_EQ(facts.canHandoff(), can) << support::rawValue(cancellation);
  }
  // The loop ends on unsupported, which allows handoff, so the refusal that follows comes from the
  // recorded input alone. Reordering the list could hide that.
  facts.handedOffInputID = "in-1";
  EXPECT_FALSE(facts.canHandoff());
  EXPECT_EQ(decodeJsonText<CreationFacts>(encodeJsonText(facts)), facts);
  EXPECT_EQ(encodeJsonText(CreationFacts{}), R"({"cancellation":"none"})");
  expectDecodeFails<CreationFacts>("{}");
  expectDecodeFails<CreationFacts>(R"({"cancellation":"cancelled"})");

  using namespace ThreadCreationOperationMarker;
  // The bare prefix made from an empty ID is not itself a marker: isMarker wants at least one
  // character after it. The prefix must match by case and start at the first character.
  EXPECT_EQ(make(""), "varn-tolm-op:");
  EXPECT_FALSE(isMarker("varn-tolm-op:"));
  EXPECT_TRUE(isMarker("varn-tolm-op:x"));
  EXPECT_FALSE(isMarker("VARN-TOLM-OP:x"));
  EXPECT_FALSE(isMarker(" varn-tolm-op:x"));
  EXPECT_EQ(make("op-1"), "varn-tolm-op:op-1");
  // Making a marker from a marker returns it unchanged, so a repeated call does not stack
  // prefixes.
  EXPECT_EQ(make(make("op-1")), "varn-tolm-op:op-1");
}

TEST(SnapshotValues, CoverageAndCursor) {
  const SnapshotCoverage empty;
  EXPECT_EQ(encodeJsonText(empty), R"({"directory":false,"messages":[],"permissions":[],"turns":[]})");
  // Coverage lists are sets: "b","a","a" collapses to {a, b}, so order and duplicates in the input
  // do not affect equality. A missing list is still an error.
  const auto coverage = decodeJsonText<SnapshotCoverage>(
      R"({"directory":true,"messages":["b","a","a"],"turns":[],"permissions":["p"]})");
  EXPECT_EQ(coverage.messages, (TextSet{"a", "b"}));
  EXPECT_EQ(coverage, decodeJsonText<SnapshotCoverage>(
                          R"({"directory":true,"messages":["a","b"],"turns":[],"permissions":["p"]})"));
  expectDecodeFails<SnapshotCoverage>(R"({"directory":true,"messages":[],"turns":[]})");

  EXPECT_EQ(encodeJsonText(SyncCursor{"c-1"}), R"({"opaque":"c-1"})");
  EXPECT_EQ(decodeJsonText<SyncCursor>(R"({"opaque":"c-1"})"), SyncCursor{"c-1"});
  // The cursor is read from an object with an opaque string; neither a bare string nor a number
  // inside it is accepted.
  expectDecodeFails<SyncCursor>(R"("c-1")");
  expectDecodeFails<SyncCursor>(R"({"opaque":1})");
}

}  // namespace thread_values_test
}  // namespace varn::domain
