/*
 * Pins the JSON text that the data plane encoders write for a device, from receipts and creation
 * results to catalogs, history pages, panes and git replies. The tests hand plain values to an
 * encoder and compare its output, which fixes the key order, the version number and whether an
 * unset member is null or left out. Members come out in sorted key order. Where an encoder builds
 * its text by hand or wraps another value, the output is compared with what the general JSON
 * writer makes of the same data. The tests share one constant date and no changing state.
 */
#include <gtest/gtest.h>

#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_replies.h"
#include "connector/model/tests/codec_test_util.h"
#include "git/git_branch_checks.h"
#include "support/json_codec.h"

namespace varn::connector {
namespace reply_encoders_test {

using namespace testing;
namespace Codec = DataPlaneCodec;

// The number counts seconds from the start of 2001 in UTC. The fraction of .9 makes a difference
// between cutting and rounding visible: the texts below say 00:00:00, where rounding would give
// 00:00:01.
const support::Date kSubmitted{736214400.9};  // 2024-05-01T00:00:00.9Z

// A receipt that is not resolved still carries "resolvedAt", as an explicit null; most optional
// members in the other replies are left out instead.
TEST(ReplyEncoders, Receipts) {
  EXPECT_EQ(text(Codec::encodeReceipt("send-a", domain::ReceiptState::pending, kSubmitted, std::nullopt, Ecosystem::happy)),
            R"({"commandID":"send-a","eco":"happy","kind":"commandReceipt","resolvedAt":null,"state":"pending",)"
            R"("submittedAt":"2024-05-01T00:00:00Z","v":2})");
  // 736214461 lies 61 whole seconds after midnight, hence 00:01:01.
  EXPECT_EQ(text(Codec::encodeReceipt("c", domain::ReceiptState::expired, kSubmitted, support::Date{736214461},
                                      Ecosystem::paseo)),
            R"({"commandID":"c","eco":"paseo","kind":"commandReceipt","resolvedAt":"2024-05-01T00:01:01Z",)"
            R"("state":"expired","submittedAt":"2024-05-01T00:00:00Z","v":2})");
}

// The receipt's text is written by hand: it must stay what the envelope of
// the same members writes, for any command id a device sends.
TEST(ReplyEncoders, ReceiptIsTheEnvelopeOfItsMembers) {
  // Dates must be encoded in the ISO form here, because the receipt writes them as text and the
  // two outputs are compared as a whole.
  const support::JsonOptions iso{.dateForm = support::DateForm::iso8601};
  // Covers what hand-written escaping has to get right: the empty id, quotes, backslashes,
  // slashes, control characters, multi-byte UTF-8, bytes that are not valid UTF-8, and long ids.
  // The nul is added as a separate string because one inside the literal would end the text there.
  const std::string ids[] = {"", "m-1", "quote \" and \\ slash / tab \t nul " + std::string(1, '\0') + " \x1f",
                             "caf\xC3\xA9 \xF0\x9F\x98\x80", "bad \xFF\xC3 bytes", std::string(300, 'x'),
                             "3F2504E0-4F89-11D3-9A0C-0305E82C3301", "a/b ~", std::string(240, 'y')};
  for (const std::string& id : ids) {
    // Tries no date, a date before the reference instant and an ordinary one. For -1.5, cutting
    // toward zero gives second -1 and rounding down gives -2, so both writers have to agree on the
    // direction.
    for (const auto& resolved : {std::optional<support::Date>{}, std::optional<support::Date>{support::Date{-1.5}},
                                 std::optional<support::Date>{kSubmitted}}) {
      // Holds just the members that belong to a receipt; the envelope call adds the ecosystem, the
      // kind and the version. A member added to the receipt has to be added here as well, or the
      // texts part.
      support::Json extras = support::Json::object();
      extras["commandID"] = id;
      extras["state"] = "accepted";
      extras["submittedAt"] = support::encodeJson(kSubmitted, iso);
      extras["resolvedAt"] = resolved ? support::encodeJson(*resolved, iso) : support::Json(nullptr);
      EXPECT_EQ(text(Codec::encodeReceipt(id, domain::ReceiptState::accepted, kSubmitted, resolved, Ecosystem::opencode)),
                text(Codec::downlinkEnvelope(Ecosystem::opencode, "commandReceipt", extras)))
          << id;
    }
  }
}

TEST(ReplyEncoders, CreationResultsStatusAndCancellation) {
  // Lists the result cases with and without their optional members, which are left out when unset
  // and not written as null. The key is given as host and then agent, while its text has agentID
  // first because of the sorted order.
  const struct {
    domain::HostCreationResult result;
    const char* object;
  } results[] = {
      {domain::HostCreationPending{}, R"({"case":"pending"})"},
      {domain::HostCreationPending{"r"}, R"({"case":"pending","remoteID":"r"})"},
      {domain::HostCreationCreated{{"h", "a"}, std::nullopt, std::nullopt}, R"({"case":"created","key":{"agentID":"a","hostID":"h"}})"},
      {domain::HostCreationCreated{{"h", "a"}, "res", "abc"},
       R"({"case":"created","key":{"agentID":"a","hostID":"h"},"resolvedCommit":"abc","resourceID":"res"})"},
      {domain::HostCreationFailed{"branchSetupFailed", std::nullopt}, R"({"case":"failed","code":"branchSetupFailed"})"},
      {domain::HostCreationFailed{"x", "res"}, R"({"case":"failed","code":"x","resourceID":"res"})"},
      {domain::HostCreationUnknown{}, R"({"case":"unknown"})"},
      {domain::HostCreationUnknown{"r"}, R"({"case":"unknown","remoteID":"r"})"},
  };
  for (const auto& c : results) EXPECT_EQ(support::writeJson(Codec::resultObject(c.result)), c.object);
  // The bare object was checked above, so one case is enough to pin the envelope around it and the
  // operation id.
  EXPECT_EQ(text(Codec::encodeCreateResult(domain::HostCreationPending{}, "op", Ecosystem::herdr)),
            R"({"eco":"herdr","kind":"threadCreateResult","operationID":"op","result":{"case":"pending"},"v":2})");

  // The operation id goes out twice, in the envelope and inside the status, and both come from
  // this one field. supportsIdempotentStart is not set here and is written as false, not left out.
  domain::ThreadCreationStatus status;
  status.operationID = "op";
  status.phase = domain::ThreadCreationStatus::Phase::agentReady;
  status.revision = 3;
  EXPECT_EQ(text(Codec::encodeCreationStatus(status, Ecosystem::paseo)),
            R"({"eco":"paseo","kind":"threadCreationStatusResponse","operationID":"op","status":{"operationID":"op",)"
            R"("phase":"agentReady","revision":3,"supportsIdempotentStart":false},"v":2})");

  // The result of a cancellation is a plain string, unlike a creation result, which is an object
  // with a "case". The table pins the text for each of the four values.
  const std::pair<domain::HostCreationCancellationResult, const char*> cancellations[] = {
      {domain::HostCreationCancellationResult::unsupported, "unsupported"},
      {domain::HostCreationCancellationResult::canceled, "canceled"},
      {domain::HostCreationCancellationResult::rejected, "rejected"},
      {domain::HostCreationCancellationResult::unknown, "unknown"}};
  for (const auto& [result, raw] : cancellations) {
    EXPECT_EQ(text(Codec::encodeCancellation(result, "op", Ecosystem::happy)),
              std::string(R"({"eco":"happy","kind":"threadCancelResult","operationID":"op","result":")") + raw +
                  R"(","v":2})");
  }
}

TEST(ReplyEncoders, Catalogs) {
  ThreadCatalogFactsWire catalog;
  catalog.machines = {{"m1", "Mac", true}, {"m2", "Mini", false}};
  // Not in alphabetical order, and the text has to keep the order given: the encoder sorts keys
  // but not list elements.
  catalog.directories = {"/b", "/a"};
  EXPECT_EQ(support::writeJson(Codec::catalogObject(catalog)),
            R"({"directories":["/b","/a"],"machines":[{"machineID":"m1","name":"Mac","online":true},)"
            R"({"machineID":"m2","name":"Mini","online":false}]})");
  // A list that is present but empty is written as [], while the unset list above left no trace in
  // the text.
  catalog.directoryEntries.emplace();
  EXPECT_NE(support::writeJson(Codec::catalogObject(catalog)).find(R"("directoryEntries":[],)"), std::string::npos);
  // An empty branch name and an unset one look the same on the wire: d2 and d3 both go out without
  // currentBranch.
  catalog.directoryEntries = {{"d1", "a", "main"}, {"d2", "b", ""}, {"d3", "c", std::nullopt}};
  catalog.machines.clear();
  EXPECT_EQ(text(Codec::encodeCatalog(catalog, "r", Ecosystem::paseo)),
            R"({"catalog":{"directories":["/b","/a"],"directoryEntries":[{"currentBranch":"main","id":"d1","name":"a"},)"
            R"({"id":"d2","name":"b"},{"id":"d3","name":"c"}],"machines":[]},"eco":"paseo","kind":"threadCatalogResponse",)"
            R"("requestID":"r","v":2})");

  // Equality takes order into account, so a catalog whose directories merely traded places counts
  // as a different one.
  ThreadCatalogFactsWire reordered = catalog;
  std::swap(reordered.directories[0], reordered.directories[1]);
  EXPECT_NE(reordered, catalog);
  // Dropping the optional list also makes a catalog unequal, so comparing two catalogs notices
  // when the entries disappear.
  ThreadCatalogFactsWire withoutEntries = catalog;
  withoutEntries.directoryEntries.reset();
  EXPECT_NE(withoutEntries, catalog);
}

TEST(ReplyEncoders, HistoryPages) {
  // A page with nothing set reads as exhausted with an empty message list, and it has no issue or
  // cursor member.
  domain::HistoryPage page;
  EXPECT_EQ(text(Codec::encodeHistoryPage(page, "r", Ecosystem::happy)),
            R"({"eco":"happy","kind":"historyPageResponse","page":{"availability":{"case":"exhausted"},"messages":[]},)"
            R"("requestID":"r","v":2})");
  // Two cursors are in play: the remote one sits inside the availability, while nextOlder is a
  // member of the page and is written as "nextOlderOpaque".
  page.availability = domain::availability::More{"c2"};
  page.nextOlder = domain::TimelineCursor{"older"};
  page.issue = domain::TranscriptSyncError::staleRead;
  page.messages = {message("m1", "a1")};
  const std::string written = text(Codec::encodeHistoryPage(page, "r", Ecosystem::happy));
  // The message's own text comes from the general encoder, so this test pins how a page wraps a
  // message and not the form of the message.
  const std::string messageText =
      support::encodeJsonText(page.messages[0], {.dateForm = support::DateForm::iso8601});
  EXPECT_EQ(written, R"({"eco":"happy","kind":"historyPageResponse","page":{"availability":{"case":"more","remoteCursor":"c2"},)"
                     R"("issue":"staleRead","messages":[)" +
                         messageText + R"(],"nextOlderOpaque":"older"},"requestID":"r","v":2})");
  // Clears the cursor, issue and message of the previous case.
  page = {};
  // The reason here belongs to the availability and is written inside it, apart from the page's
  // own "issue" member.
  page.availability = domain::availability::Unavailable{domain::TranscriptSyncError::capacityExceeded};
  EXPECT_NE(text(Codec::encodeHistoryPage(page, "r", Ecosystem::happy))
                .find(R"("availability":{"case":"unavailable","reason":"capacityExceeded"})"),
            std::string::npos);
}

// These replies do not share one version: provisioning results and the auth cancel carry 1, the
// others 2. The org state snapshot, the push acknowledgement and the auth cancel have no ecosystem
// member.
TEST(ReplyEncoders, SelfBuiltReplies) {
  EXPECT_EQ(text(Codec::encodeOrgStateSnapshot({})), R"({"entries":[],"kind":"orgStateSnapshot","v":2})");
  // The update time is a plain integer and goes out unchanged, not as an ISO date like the times
  // of a receipt.
  EXPECT_EQ(text(Codec::encodeOrgStateSnapshot({OrgStateEntry{{"h", "a"}, true, 1700000000000, "d"}})),
            R"({"entries":[{"archived":true,"deviceID":"d","key":{"agentID":"a","hostID":"h"},"updatedAt":1700000000000}],)"
            R"("kind":"orgStateSnapshot","v":2})");
  // A missing detail is written as null, so this member is present in success and failure alike.
  EXPECT_EQ(text(Codec::encodeProvisioningResult("opencode", "ok", std::nullopt)),
            R"({"detail":null,"eco":"opencode","kind":"provisioningResult","outcome":"ok","v":1})");
  // The ecosystem is passed as text here and not as the enum, and it is written as given, even for
  // "x".
  EXPECT_EQ(text(Codec::encodeProvisioningResult("x", "failed", "bad grant")),
            R"({"detail":"bad grant","eco":"x","kind":"provisioningResult","outcome":"failed","v":1})");
  // "v" is the version of the document, while "version" repeats the number passed in.
  EXPECT_EQ(text(Codec::encodePushAck(4)), R"({"kind":"pushCapabilityAck","v":2,"version":4})");
  EXPECT_EQ(text(Codec::encodeAuthRequest("q", "Happy", "happy://link")),
            R"({"eco":"Happy","kind":"authRequest","request":{"case":"happyAccountLink","deepLink":"happy://link"},)"
            R"("requestID":"q","v":2})");
  EXPECT_EQ(text(Codec::encodeAuthRequestOpencodeCredential("q", "opencode", "http://127.0.0.1:4096/")),
            R"({"eco":"opencode","kind":"authRequest","request":{"baseURL":"http://127.0.0.1:4096/","case":"opencodeCredential"},)"
            R"("requestID":"q","v":2})");
  EXPECT_EQ(text(Codec::encodeAuthCancel("q", "expired")), R"({"kind":"authCancel","reason":"expired","requestID":"q","v":1})");
}

TEST(ReplyEncoders, Panes) {
  // A list that is present means available, even when it is empty, and the reason passed beside it
  // is dropped.
  EXPECT_EQ(text(Codec::encodePaneList(std::vector<domain::HerdrPaneListing>{}, "ignored", "r", Ecosystem::herdr)),
            R"({"eco":"herdr","kind":"paneListResponse","requestID":"r","result":{"availability":"ok","panes":[]},"v":2})");
  // A listing is given as agent, title and pane. All three are texts, so the compiler would not
  // notice a swap, but the distinct letters here would.
  EXPECT_EQ(text(Codec::encodePaneList(std::vector<domain::HerdrPaneListing>{{"a", "t", "p"}}, std::nullopt, "r",
                                       Ecosystem::herdr)),
            R"({"eco":"herdr","kind":"paneListResponse","requestID":"r","result":{"availability":"ok",)"
            R"("panes":[{"agentID":"a","paneID":"p","title":"t"}]},"v":2})");
  // Without a list the reply turns to unavailable, carries the reason and has no "panes" member.
  EXPECT_EQ(text(Codec::encodePaneList(std::nullopt, "noSocket", "r", Ecosystem::herdr)),
            R"({"eco":"herdr","kind":"paneListResponse","requestID":"r","result":{"availability":"unavailable",)"
            R"("reason":"noSocket"},"v":2})");
  // With neither a text nor a reason, the reply falls back on "unknown" so that an unavailable
  // result still names a reason.
  EXPECT_EQ(text(Codec::encodePaneRead(std::nullopt, std::nullopt, "r", Ecosystem::herdr)),
            R"({"eco":"herdr","kind":"paneReadResponse","requestID":"r","result":{"availability":"unavailable",)"
            R"("reason":"unknown"},"v":2})");
  EXPECT_EQ(text(Codec::encodePaneRead("line\n", std::nullopt, "r", Ecosystem::herdr)),
            R"({"eco":"herdr","kind":"paneReadResponse","requestID":"r","result":{"availability":"ok","text":"line\n"},"v":2})");
  // The argument has the opposite sense to that of a pane read: here it is the reason for a
  // failure, so a value means unavailable and nullopt means ok.
  EXPECT_EQ(text(Codec::encodePaneSendText("gone", "r", Ecosystem::herdr)),
            R"({"eco":"herdr","kind":"paneSendTextResponse","requestID":"r","result":{"availability":"unavailable",)"
            R"("reason":"gone"},"v":2})");
  EXPECT_EQ(text(Codec::encodePaneSendText(std::nullopt, "r", Ecosystem::herdr)),
            R"({"eco":"herdr","kind":"paneSendTextResponse","requestID":"r","result":{"availability":"ok"},"v":2})");
}

TEST(ReplyEncoders, GitReplies) {
  // The first file has no rename or line counts, and those members are left out instead of being
  // written as 0 or null. The second has them all, with distinct counts of 3 and 1 so that swapped
  // additions and deletions would show.
  Codec::GitDiffSummaryWire summary{"main", "main...HEAD",
                                    {{"a.c", std::nullopt, std::nullopt, std::nullopt, true, false},
                                     {"b.c", "old.c", 3, 1, false, true}},
                                    3, 1};
  EXPECT_EQ(text(Codec::encodeGitDiffSummary(summary, "op", Ecosystem::paseo)),
            R"({"eco":"paseo","kind":"gitDiffResponse","ok":true,"operationID":"op","summary":{"baseRef":"main",)"
            R"("files":[{"isBinary":true,"path":"a.c","viewable":false},{"additions":3,"deletions":1,"isBinary":false,)"
            R"("path":"b.c","renameFrom":"old.c","viewable":true}],"rangeArgument":"main...HEAD","totalAdditions":3,)"
            R"("totalDeletions":1},"v":2})");
  // A file reply has the same kind as the summary and failure replies. A reader tells them apart
  // by "ok" and by which of "file", "summary" or "code" is present.
  EXPECT_EQ(text(Codec::encodeGitDiffFile({"a.c", "@@ -1 +1 @@\n", true}, "op", Ecosystem::paseo)),
            R"({"eco":"paseo","file":{"path":"a.c","truncated":true,"unifiedText":"@@ -1 +1 @@\n"},"kind":"gitDiffResponse",)"
            R"("ok":true,"operationID":"op","v":2})");
  const std::pair<Codec::GitDiffFailureCode, const char*> diffCodes[] = {
      {Codec::GitDiffFailureCode::unavailable, "unavailable"},
      {Codec::GitDiffFailureCode::unsupportedPath, "unsupportedPath"},
      {Codec::GitDiffFailureCode::timeout, "timeout"},
      {Codec::GitDiffFailureCode::rpcFailure, "rpcFailure"}};
  for (const auto& [code, raw] : diffCodes) {
    EXPECT_EQ(text(Codec::encodeGitDiffFailure(code, "op", Ecosystem::happy)),
              std::string(R"({"code":")") + raw + R"(","eco":"happy","kind":"gitDiffResponse","ok":false,"operationID":"op","v":2})");
    // Reads the text back into the enum, so the names are pinned in both directions.
    EXPECT_EQ(support::enumFromRaw<Codec::GitDiffFailureCode>(raw), code);
  }
  // The branch catalog has its own set of codes, and a name that is valid for diffs does not parse
  // as one of them.
  EXPECT_FALSE(support::enumFromRaw<Codec::GitBranchCatalogFailureCode>("unsupportedPath").has_value());

  // A directory outside git is an answer and not a failure: "ok" stays true, "isGit" is false, and
  // the default branch is left out.
  EXPECT_EQ(text(Codec::encodeGitBranchCatalog({false, {}, std::nullopt, false}, "op", Ecosystem::paseo)),
            R"({"branches":[],"eco":"paseo","isGit":false,"kind":"gitBranchCatalogResponse","ok":true,"operationID":"op",)"
            R"("truncated":false,"v":2})");
  // The first flag of the catalog is "isGit" and the last is "truncated"; the case above has both
  // false, this one both true.
  EXPECT_EQ(text(Codec::encodeGitBranchCatalog(
                {true, {{"refs/heads/main", "main", false, true}}, "refs/heads/main", true}, "op", Ecosystem::paseo)),
            R"({"branches":[{"fullName":"refs/heads/main","isRemote":false,"occupied":true,"shortName":"main"}],)"
            R"("defaultBranchFullName":"refs/heads/main","eco":"paseo","isGit":true,"kind":"gitBranchCatalogResponse",)"
            R"("ok":true,"operationID":"op","truncated":true,"v":2})");
  EXPECT_EQ(text(Codec::encodeGitBranchCatalogFailure(Codec::GitBranchCatalogFailureCode::timeout, "op", Ecosystem::paseo)),
            R"({"code":"timeout","eco":"paseo","kind":"gitBranchCatalogResponse","ok":false,"operationID":"op","v":2})");
}

TEST(ReplyEncoders, GitBranchCatalogOfTheGitServicesFacts) {
  // What the git services load goes out as it is; "isWorkTree" is "isGit".
  git::GitBranchCatalogQuery::Facts facts;
  facts.isWorkTree = true;
  // The flags of a branch are remote and then occupied. Two plain bools could be swapped
  // unnoticed, so the two branches carry opposite pairs.
  facts.branches = {{"refs/heads/main", "main", false, true}, {"refs/remotes/origin/x", "origin/x", true, false}};
  facts.defaultBranchFullName = "refs/heads/main";
  EXPECT_EQ(text(Codec::encodeGitBranchCatalog(facts, "op", Ecosystem::paseo)),
            R"({"branches":[{"fullName":"refs/heads/main","isRemote":false,"occupied":true,"shortName":"main"},)"
            R"({"fullName":"refs/remotes/origin/x","isRemote":true,"occupied":false,"shortName":"origin/x"}],)"
            R"("defaultBranchFullName":"refs/heads/main","eco":"paseo","isGit":true,"kind":"gitBranchCatalogResponse",)"
            R"("ok":true,"operationID":"op","truncated":false,"v":2})");
}

TEST(ReplyEncoders, StreamPayloads) {
  // A directory with nothing in it still gives one payload, not an empty list.
  domain::HostConversationDirectory directory;
  const auto payloads = Codec::hostDirectoryPayloads(directory);
  ASSERT_EQ(payloads.size(), 1u);
  // The payload is the directory's own JSON with ISO dates, without an envelope of ecosystem, kind
  // and version around it.
  EXPECT_EQ(text(payloads[0]), support::encodeJsonText(directory, {.dateForm = support::DateForm::iso8601}));
  domain::HostTranscriptEvent event;
  event.ecosystem = "paseo";
  // Just the number of payloads is pinned for a transcript event, not its text.
  EXPECT_EQ(Codec::hostTranscriptPayloads(event).size(), 1u);
}

}  // namespace reply_encoders_test
}  // namespace varn::connector
