// The common rules of the message set and its receiving gate, with the
// catalog, skill, session, link check and timeline messages: JSON forms, the
// size bounds, methods of another exchange, the grant check, and each
// message's own refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "peer-protocol/peer_request.h"
#include "peer-protocol/tests/failure_of.h"
#include "support/json_codec.h"

namespace varn::peer_protocol {
namespace message_set_test {

using support::Bytes;
using support::Uuid;

// The same id is spelled out in the JSON literals below, so a record built here with kAttempt can
// be compared with a received body. The parse result is dereferenced unchecked, so the text has to
// stay a valid UUID; its capitals match the form the encoder writes.
const Uuid kAttempt = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
// Grants every method, so a refusal in a test that uses this default comes from some other rule
// than the grant.
const GrantCheck kAll = [](std::string_view) { return true; };

Bytes body(std::string_view text) { return support::toBytes(text); }

// The result is optional, and an empty optional is unequal to any failure value. EXPECT_EQ against
// a failure therefore also fails when the optional comes back empty.
std::optional<IrohPairingFailure> refusalOf(const std::function<void()>& run) {
  return testing::failureOf<IrohPairingFailure>(run);
}

// Exceptions pass straight through: a refusal is caught by `refused`, while a support::DecodeError
// is checked with EXPECT_THROW around this call. The two outcomes are kept apart throughout these
// tests.
PeerRequest receive(PeerExchange exchange, std::string_view text, const GrantCheck& grants = kAll) {
  return receivePeerRequest(exchange, body(text), grants);
}

// Drops the record that was read; a test that needs it calls `receive` instead.
std::optional<IrohPairingFailure> refused(PeerExchange exchange, std::string_view text,
                                          const GrantCheck& grants = kAll) {
  return refusalOf([&] { receive(exchange, text, grants); });
}

// A "link.check" body of exactly `size` bytes (padded with an unknown member).
std::string linkCheckOfSize(std::size_t size) {
  // This text is 32 bytes long, which is the smallest size the helper can make. A smaller one
  // would wrap the unsigned subtraction below into a huge length.
  std::string text = R"({"method":"link.check","pad":""})";
  // Position size - 2 lies between the two quotes of the empty pad, since the text ends in a quote
  // and a brace. For 8,192 bytes this inserts 8,160 letters, and the result is still valid JSON.
  text.insert(text.size() - 2, std::string(size - text.size(), 'x'));
  return text;
}

TEST(PeerRequestGate, ReadsUpTo8KiBAndRefusesMoreUnread) {
  // Checks the helper first: if it were a byte off, the two expectations at the bound would test
  // the wrong sizes.
  ASSERT_EQ(linkCheckOfSize(8'192).size(), 8'192u);
  EXPECT_TRUE(std::holds_alternative<LinkCheckRequest>(receive(PeerExchange::request, linkCheckOfSize(8'192))));
  // One byte more than the accepted body with the same method, so the size alone makes the
  // difference.
  EXPECT_EQ(refused(PeerExchange::request, linkCheckOfSize(8'193)), IrohPairingFailure::invalidProof);
  // "workspace.files" subscriptions may reach 32 KiB; nothing else may.
  std::string files =
      R"({"method":"workspace.files","attemptID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","agentID":"a","pad":""})";
  // 9,000 bytes lies between the two bounds, 8,192 and 32,768, so acceptance here shows that the
  // larger bound applies.
  files.insert(files.size() - 2, std::string(9'000 - files.size(), 'x'));
  EXPECT_TRUE(std::holds_alternative<WorkspaceFilesReadRPC>(receive(PeerExchange::subscription, files)));
  std::string diff =
      R"({"method":"git.diff","attemptID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","agentID":"a","pad":""})";
  // Same size, same exchange and same members as the accepted files body; the method is what
  // differs. The gate therefore has to look at the method as well as the exchange to choose the
  // bound.
  diff.insert(diff.size() - 2, std::string(9'000 - diff.size(), 'x'));
  EXPECT_EQ(refused(PeerExchange::subscription, diff), IrohPairingFailure::invalidProof);
  // The body already holds 9,000 bytes, so this adds the missing 23,769 and ends one byte above 32
  // KiB.
  files.insert(files.size() - 2, std::string(32'769 - files.size(), 'x'));
  EXPECT_EQ(refused(PeerExchange::subscription, files), IrohPairingFailure::invalidProof);
  // Unread: a body past the exchange's bound is refused before any parsing
  // (it is not even JSON here).
  for (const auto& [exchange, size] : {std::pair{PeerExchange::request, 8'193}, std::pair{PeerExchange::duplex, 8'193},
                                       std::pair{PeerExchange::subscription, 32'769}}) {
    // Malformed text that reaches the parser ends in a DecodeError, as the next test shows for
    // "not json". Getting invalidProof for a run of open brackets means the length was checked
    // first.
    EXPECT_EQ(refused(exchange, std::string(static_cast<std::size_t>(size), '[')), IrohPairingFailure::invalidProof)
        << size;
  }
}

TEST(PeerRequestGate, PicksTheRecordByMethodAndExchange) {
  // Each body is readable JSON with a string method, so the failure is in the lookup: the first
  // two name real methods on an exchange they have no row for, the third names none.
  const std::pair<const char*, PeerExchange> refusedMethods[] = {
      {R"({"method":"projects.watch","attemptID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})", PeerExchange::request},
      {R"({"method":"link.check"})", PeerExchange::subscription},
      {R"({"method":"no.such.method"})", PeerExchange::request},
  };
  for (const auto& [text, exchange] : refusedMethods)
    EXPECT_EQ(refused(exchange, text), IrohPairingFailure::invalidProof) << text;
  // Here no method can be read at all: it is missing, is a number, the text is not JSON, or the
  // top level is not an object. That is reported as a decode error and not as a refusal.
  for (const char* noMethod : {R"({"agentID":"a"})", R"({"method":7})", "not json", "[]"}) {
    EXPECT_THROW(receive(PeerExchange::request, noMethod), support::DecodeError) << noMethod;
  }
  // On a two-way stream "message.send" announces a streamed send and anything
  // else is read as an upload (and refused unless it is one).
  EXPECT_TRUE(std::holds_alternative<MessageSendStreamHeader>(
      receive(PeerExchange::duplex, R"({"method":"message.send","byteCount":9000})")));
  // link.check has a row for the request exchange alone, so naming it on a two-way stream must
  // fail even with the members of an upload around it.
  EXPECT_EQ(
      refused(PeerExchange::duplex,
              R"({"method":"link.check","attemptID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
              R"("agentID":"a","messageID":"m","image":{"id":"i","sha256":""},"mimeType":"image/png","byteCount":1})"),
      IrohPairingFailure::invalidProof);
}

// The methods a record names as its own, by the constants it declares.
template <class Record>
std::vector<std::string_view> methodsNamedBy() {
  std::vector<std::string_view> named;
  // A requires-expression on a template parameter is simply false when the member is missing, so
  // records that lack a constant still compile. A record that declares its method under a new
  // constant name needs a line here, or its row fails in the table test.
  if constexpr (requires { Record::kMethod; }) named.push_back(Record::kMethod);
  if constexpr (requires { Record::validationMethod; }) named.push_back(Record::validationMethod);
  if constexpr (requires { Record::subagentMethod; }) named.push_back(Record::subagentMethod);
  if constexpr (requires { Record::readMethod; }) named.push_back(Record::readMethod);
  if constexpr (requires { Record::writeMethod; }) named.push_back(Record::writeMethod);
  if constexpr (requires { Record::confirmMethod; }) named.push_back(Record::confirmMethod);
  if constexpr (requires { Record::statusMethod; }) named.push_back(Record::statusMethod);
  // This record takes its methods from an enum instead of constants, so they are collected from
  // the enum's cases; the watch case, for instance, gives "operation.watch".
  if constexpr (std::is_same_v<Record, SessionCreationRPC>) {
    for (const SessionCreationMethod method : support::allCases<SessionCreationMethod>())
      named.push_back(support::rawValue(method));
  }
  return named;
}

// The table is the one list the gate, `peerMethods` and `PeerRequest` are
// made from, so a row naming the wrong record would read its bodies as
// another method's: each row's method is one its record names, each method
// and exchange has one row, and `peerMethods` lists the rows in order.
TEST(PeerMethodTable, EachRowIsReadAsARecordOfItsMethod) {
  std::vector<std::pair<std::string_view, PeerExchange>> rows;
  // The rows have different types, one PeerMethodRow<Record> for each record, so a plain loop
  // cannot walk the table. std::apply unpacks the tuple into a parameter pack instead.
  std::apply(
      [&](const auto&... row) {
        // The template parameter lets the lambda recover the record type from the row it is given,
        // which `methodsNamedBy` needs.
        const auto check = [&]<class Record>(const PeerMethodRow<Record>& r) {
          SCOPED_TRACE(std::string(r.entry.method));
          const std::vector<std::string_view> named = methodsNamedBy<Record>();
          EXPECT_NE(std::find(named.begin(), named.end(), r.entry.method), named.end());
          // The comma fold below calls the lambda from left to right, so `rows` ends up in table
          // order, which the comparison by index relies on.
          rows.emplace_back(r.entry.method, r.entry.exchange);
        };
        (check(row), ...);
      },
      kPeerMethodTable);
  // ASSERT and not EXPECT, because the loop indexes peerMethods() with positions taken from
  // `rows`.
  ASSERT_EQ(rows.size(), peerMethods().size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(peerMethods()[i].method, rows[i].first);
    EXPECT_EQ(peerMethods()[i].exchange, rows[i].second);
    // The pair is counted, not the name: "message.send" may appear twice because its two rows have
    // different exchanges.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), rows[i]), 1) << rows[i].first;
  }
}

TEST(PeerRequestGate, OnlyPairingPassesWithoutAGrant) {
  // Denies everything, so whatever still gets through with it did not depend on a grant.
  const GrantCheck none = [](std::string_view) { return false; };
  EXPECT_EQ(refused(PeerExchange::request, R"({"method":"link.check"})", none), IrohPairingFailure::invalidProof);
  EXPECT_EQ(refused(PeerExchange::request, R"({"method":"link.check"})", GrantCheck{}),
            IrohPairingFailure::invalidProof)
      << "an empty check grants nothing";
  const PeerRequest confirm =
      receive(PeerExchange::request, R"({"method":"pair.confirm","claim":"c","credential":"x"})", none);
  // Stops the test here if another record was picked; std::get below would otherwise throw
  // std::bad_variant_access.
  ASSERT_TRUE(std::holds_alternative<PairingCommand>(confirm));
  EXPECT_EQ(std::get<PairingCommand>(confirm).method, "pair.confirm");
  EXPECT_EQ(methodOf(receive(PeerExchange::request, R"({"method":"pair.status","claim":"c"})", none)), "pair.status");
  // The table lists the pairing commands as requests only: on a two-way
  // stream or a subscription their names need a grant like any other.
  EXPECT_EQ(refused(PeerExchange::duplex, R"({"method":"pair.confirm","claim":"c","credential":"x"})", none),
            IrohPairingFailure::invalidProof);
  EXPECT_EQ(refused(PeerExchange::duplex, R"({"method":"pair.status","claim":"c"})", none),
            IrohPairingFailure::invalidProof);
  EXPECT_EQ(refused(PeerExchange::subscription, R"({"method":"pair.status","claim":"c"})", none),
            IrohPairingFailure::invalidProof);
  std::vector<std::string> asked;
  const GrantCheck recording = [&](std::string_view method) {
    // Copies the name into a std::string, since a string_view kept after the call could outlive
    // the text it points to.
    asked.emplace_back(method);
    return true;
  };
  receive(PeerExchange::request,
          R"({"method":"turn.interrupt","agentID":"a","expectedTurnID":"t",)"
          R"("operationID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})",
          recording);
  // Comparing the whole list shows that the check was asked exactly once, and with the method as
  // it stands in the body.
  EXPECT_EQ(asked, std::vector<std::string>{"turn.interrupt"});
}

TEST(PeerMessageJson, OrderNullsUnknownMembersAndUuidCaseDoNotMatter) {
  // One body combines the variations: a null optional member, an unknown member, members out of
  // order and a lower-case UUID. It must equal a record built directly with kAttempt and no
  // optional values.
  const auto a = std::get<TimelineWatchRequest>(receive(
      PeerExchange::subscription,
      R"({"observesApprovalMode":null,"agentID":"a","extra":[1],"method":"timeline.watch","attemptID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})"));
  EXPECT_EQ(a, (TimelineWatchRequest("a", kAttempt, std::nullopt, std::nullopt)));
  // Encoding brings back one fixed form: the names are in alphabetical order, the UUID is in
  // capitals, and the null and unknown members are gone.
  EXPECT_EQ(encodeMessage(a),
            R"({"agentID":"a","attemptID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","method":"timeline.watch"})");
  // A null is taken as absent, which is fine for the optional observesApprovalMode above but a
  // decode error for a member the message requires, such as agentID here or limit below.
  EXPECT_THROW(decodeMessage<TimelineWatchRequest>(std::string_view(R"({"method":"timeline.watch","agentID":null})")),
               support::DecodeError);
  EXPECT_THROW(decodeMessage<TimelineHistoryRequest>(
                   std::string_view(R"({"method":"timeline.history","agentID":"a","limit":null})")),
               support::DecodeError);
  // A number with a fraction is not rounded or cut to fit the limit; the whole body fails to
  // decode.
  EXPECT_THROW(decodeMessage<TimelineHistoryRequest>(
                   std::string_view(R"({"method":"timeline.history","agentID":"a","limit":1.5})")),
               support::DecodeError);
  // "/" is escaped unless a message says otherwise; readers take both.
  EXPECT_EQ(encodeMessage(ProjectCatalogRequest("a/b", std::nullopt, std::nullopt)),
            R"({"ecosystem":"a\/b","method":"projects.list"})");
  // The interrupt message is one that says otherwise: its slash goes out unescaped, while the
  // catalog request above writes it with a backslash.
  EXPECT_EQ(
      support::toString(requestBody(TurnInterruptRPC("a/b", "t", kAttempt))),
      R"({"agentID":"a/b","expectedTurnID":"t","method":"turn.interrupt","operationID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");
  EXPECT_EQ(decodeMessage<ProjectCatalogRequest>(std::string_view(R"({"method":"projects.list","ecosystem":"a\/b"})"))
                .ecosystem,
            "a/b");
}

TEST(CatalogMessages, FormsAndRefusals) {
  EXPECT_EQ(encodeMessage(ProjectCatalogRequest("paseo", std::nullopt, std::nullopt)),
            R"({"ecosystem":"paseo","method":"projects.list"})");
  // The body decodes, since ecosystem is just a string there, and the receiver's own check then
  // turns the value down. Hence a refusal and not a DecodeError.
  EXPECT_EQ(refused(PeerExchange::request, R"({"method":"projects.list","ecosystem":"cobol"})"),
            IrohPairingFailure::invalidProof);
  const std::string creation =
      R"({"method":"projects.create","attemptID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"app"})";
  const auto created = std::get<ProjectCreationRequest>(receive(PeerExchange::request, creation));
  EXPECT_FALSE(created.isValidation());
  EXPECT_EQ(created.method, "projects.create");
  std::string validating = creation;
  // 15 is the length of "projects.create", so exactly the method is swapped and every other member
  // stays the same.
  validating.replace(validating.find("projects.create"), 15, "projects.validate");
  EXPECT_TRUE(std::get<ProjectCreationRequest>(receive(PeerExchange::request, validating)).isValidation());
  ProjectCreationRequest otherCase("app", true, std::nullopt, kAttempt);
  // The record was built with true, yet after this assignment it no longer counts as a validation.
  // The answer comes from the current method text, compared with case, and not from the
  // constructor's flag.
  otherCase.method = "Projects.Validate";
  EXPECT_FALSE(otherCase.isValidation());
  // A missing expected directory leaves the member out altogether instead of writing a null.
  EXPECT_EQ(encodeMessage(ProjectCreationRequest("app", false, std::nullopt, kAttempt)).find("expectedDirectory"),
            std::string::npos);
  EXPECT_EQ(encodeMessage(HomeConversationsRequest{}), R"({"method":"home.conversations"})");
  EXPECT_TRUE(std::holds_alternative<HomeConversationsRequest>(
      receive(PeerExchange::request, R"({"method":"home.conversations","anything":{"x":1}})")));
}

// A catalog whose frame JSON is exactly `size` bytes.
ProjectCatalogWatchFrame catalogFrameOfSize(std::size_t size) {
  ProjectCatalogWatchFrame frame{7, JsonDocument::parse(R"({"pad":""})")};
  // Measures the frame with an empty pad first; each letter then adds one byte. The requested size
  // must be at least this large, or the subtraction below wraps.
  const std::size_t empty = frame.encodeFrame().bytes.size();
  frame.catalog = JsonDocument::parse(R"({"pad":")" + std::string(size - empty, 'x') + R"("})");
  return frame;
}

TEST(CatalogMessages, AFrameGoesOutWholeUpTo2MiBAndAsItsRevisionAbove) {
  // 2,097,152 is 2 × 1,048,576, and the bound is inclusive. It covers the whole encoded frame,
  // revision included, not just the catalog.
  const auto whole = catalogFrameOfSize(2'097'152).encodeFrame();
  EXPECT_EQ(whole.bytes.size(), 2'097'152u);
  EXPECT_TRUE(whole.hasCatalog);
  // One byte more is no error: the catalog is dropped and the revision still goes out. The result
  // has the same form as a frame that had no catalog, and hasCatalog is false for both.
  const auto over = catalogFrameOfSize(2'097'153).encodeFrame();
  EXPECT_FALSE(over.hasCatalog);
  EXPECT_EQ(support::toString(over.bytes), R"({"revision":7})");
  const auto bare = ProjectCatalogWatchFrame{8, std::nullopt}.encodeFrame();
  EXPECT_FALSE(bare.hasCatalog);
  EXPECT_EQ(support::toString(bare.bytes), R"({"revision":8})");
}

TEST(SkillMessages, RepliesEchoTheAttemptAndStayWithin1MiB) {
  EXPECT_EQ(encodeMessage(SkillCatalogRequest(std::nullopt, kAttempt)),
            R"({"attemptID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","method":"skills.list"})");
  const SkillCatalogReply empty{kAttempt, {}};
  EXPECT_EQ(support::toString(empty.encodeReply()),
            R"({"attemptID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","items":[]})");
  EXPECT_EQ(SkillCatalogReply::decodeReply(empty.encodeReply(), kAttempt), empty);
  // The reader passes the attempt it is waiting for, and a reply that carries another one is
  // refused even though it is otherwise well formed.
  EXPECT_EQ(refusalOf([&] { SkillCatalogReply::decodeReply(empty.encodeReply(), Uuid::random()); }),
            IrohPairingFailure::invalidProof);
  SkillCatalogReply big{kAttempt, {{"n", "", "/p", "h", false}}};
  // An empty summary is still written out. The size arithmetic below depends on this: if the
  // member were left out, `base` would miss the bytes of its name and quotes.
  EXPECT_NE(support::toString(big.encodeReply()).find(R"("summary":"")"), std::string::npos);
  const std::size_t base = big.encodeReply().size();
  // Fills the reply to exactly 1 MiB, each letter adding one byte to `base`.
  big.items[0].summary = std::string(1'048'576 - base, 's');
  EXPECT_EQ(big.encodeReply().size(), 1'048'576u);
  big.items[0].summary.push_back('s');
  // Unlike the catalog frame, an oversized reply has no shorter form to fall back to, so encoding
  // it throws.
  EXPECT_EQ(refusalOf([&] { big.encodeReply(); }), IrohPairingFailure::invalidProof);
}

TEST(SessionMessages, CreationStepsFollowTheirRules) {
  // Two bytes of JSON, enough to count as a selection that is present; the case with Bytes{}
  // covers one that is present but empty.
  const Bytes selection = body("{}");
  struct Case {
    const char* name;
    SessionCreationRPC rpc;
    bool valid;
  };
  // The cases pin three rules. The id has 1 to 96 characters, with letters, digits, "_" and "-"
  // accepted as in "op_1-A". Create and confirm need a non-empty selection, which status and watch
  // must not have. Confirm also needs a non-empty agent, which create must not have.
  const Case cases[] = {
      {"96 allowed characters",
       {SessionCreationMethod::status, std::string(96, 'a'), std::nullopt, std::nullopt},
       true},
      {"97 characters", {SessionCreationMethod::status, std::string(97, 'a'), std::nullopt, std::nullopt}, false},
      {"an empty id", {SessionCreationMethod::status, "", std::nullopt, std::nullopt}, false},
      {"a dot", {SessionCreationMethod::status, "op.1", std::nullopt, std::nullopt}, false},
      {"a slash", {SessionCreationMethod::status, "op/1", std::nullopt, std::nullopt}, false},
      {"a space", {SessionCreationMethod::status, "op 1", std::nullopt, std::nullopt}, false},
      {"a non-ASCII letter", {SessionCreationMethod::status, "op\xC3\xA9", std::nullopt, std::nullopt}, false},
      {"create", {SessionCreationMethod::create, "op_1-A", selection, std::nullopt}, true},
      {"create with an empty selection", {SessionCreationMethod::create, "op", Bytes{}, std::nullopt}, false},
      {"create with an agent", {SessionCreationMethod::create, "op", selection, "a"}, false},
      {"a status with a selection", {SessionCreationMethod::status, "op", selection, std::nullopt}, false},
      {"a watch with a selection", {SessionCreationMethod::watch, "op", selection, std::nullopt}, false},
      {"a confirmation", {SessionCreationMethod::confirm, "op", selection, "a"}, true},
      {"a confirmation without an agent", {SessionCreationMethod::confirm, "op", selection, std::nullopt}, false},
      {"a confirmation with an empty agent", {SessionCreationMethod::confirm, "op", selection, ""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rpc.isValid(), c.valid) << c.name;
  EXPECT_EQ(encodeMessage(SessionCreationRPC(SessionCreationMethod::watch, "op", std::nullopt, std::nullopt)),
            R"({"method":"operation.watch","operationID":"op"})");
  // The method is decoded into a closed set of cases, so an unknown name already fails as a decode
  // error, before isValid could be asked.
  EXPECT_THROW(decodeMessage<SessionCreationRPC>(std::string_view(R"({"method":"session.delete","operationID":"op"})")),
               support::DecodeError);

  EXPECT_TRUE(ComposerOptionsRPC(ComposerOption::model, {}, true).isWrite());
  EXPECT_FALSE(ComposerOptionsRPC(ComposerOption::model, {}, false).isWrite());
  // "color" is not an option at all and fails to decode, whereas "planExit" below is decoded and
  // then refused by the receiver for this method.
  EXPECT_THROW(decodeMessage<ComposerOptionsRPC>(
                   std::string_view(R"({"method":"session.setOptions","option":"color","payload":""})")),
               support::DecodeError);
  EXPECT_EQ(refused(PeerExchange::request, R"({"method":"session.composerOptions","option":"planExit","payload":""})"),
            IrohPairingFailure::invalidProof);
  EXPECT_EQ(encodeMessage(CreationSelectorRequest(CreationSelectorKind::git, "/w", std::nullopt)),
            R"({"directory":"\/w","kind":"git","method":"session.creationOptions"})");
}

TEST(LinkCheckMessages, AnAnswerIsABareBooleanOrAnObject) {
  // A bare true gives the same value as an object with just the authorized member: the remaining
  // three fields stay empty.
  EXPECT_EQ(decodeMessage<LinkCheckResponse>(std::string_view("true")), (LinkCheckResponse{true, {}, {}, {}}));
  EXPECT_EQ(decodeMessage<LinkCheckResponse>(std::string_view("false")).authorized, false);
  // In the object form authorized is required; it is not assumed to be false when missing.
  EXPECT_THROW(decodeMessage<LinkCheckResponse>(std::string_view(R"({"hostName":"mac"})")), support::DecodeError);
  EXPECT_THROW(decodeMessage<LinkCheckResponse>(std::string_view("1")), support::DecodeError);
  const auto bare = decodeMessage<LinkCheckResponse>(std::string_view(R"({"authorized":true})"));
  EXPECT_EQ(bare, (LinkCheckResponse{true, {}, {}, {}}));
  // Encoding uses the object form, even though a bare boolean is accepted when reading. Empty
  // fields are left out.
  EXPECT_EQ(encodeMessage(bare), R"({"authorized":true})");
  EXPECT_EQ(encodeMessage(LinkCheckRequest(std::nullopt, kAttempt)),
            R"({"attemptID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","method":"link.check"})");
}

TEST(TimelineMessages, TheMethodFollowsTheParentAndTheReceiverChecksBoth) {
  // The constructor derives the method from the last argument: with parent "p" it is the subagent
  // history, without a parent the plain one. A sender does not set the two separately.
  const TimelineHistoryRequest sub("s", std::nullopt, 10, std::nullopt, "p");
  EXPECT_EQ(sub.method, "timeline.subagent.history");
  EXPECT_NE(encodeMessage(sub).find(R"("parentAgentID":"p")"), std::string::npos);
  const TimelineHistoryRequest plain("a", std::nullopt, 10, std::nullopt, std::nullopt);
  EXPECT_EQ(plain.method, "timeline.history");
  EXPECT_EQ(encodeMessage(plain).find("parentAgentID"), std::string::npos);
  // A received body can carry any combination, so the receiver compares them again: a parent with
  // the plain method, the subagent method without a parent, and an empty parent are all refused.
  for (const char* text : {R"({"method":"timeline.history","agentID":"a","limit":1,"parentAgentID":"p"})",
                           R"({"method":"timeline.subagent.history","agentID":"a","limit":1})",
                           R"({"method":"timeline.subagent.history","agentID":"a","limit":1,"parentAgentID":""})"}) {
    EXPECT_EQ(refused(PeerExchange::request, text), IrohPairingFailure::invalidProof) << text;
  }
  // A limit of 0 asks for no entries and is not servable; 1 is accepted.
  EXPECT_FALSE(TimelineHistoryRequest("a", std::nullopt, 0, std::nullopt, std::nullopt).isServable());
  EXPECT_TRUE(TimelineHistoryRequest("a", std::nullopt, 1, std::nullopt, std::nullopt).isServable());
  // An empty agentID is a valid string, so it passes decoding and is refused afterwards, unlike
  // the null earlier, which does not decode.
  EXPECT_EQ(refused(PeerExchange::subscription, R"({"method":"timeline.watch","agentID":""})"),
            IrohPairingFailure::invalidProof);
  EXPECT_FALSE(TimelineWatchRequest("a", std::nullopt, false, std::nullopt).watchesApprovalMode());
  EXPECT_TRUE(TimelineWatchRequest("a", std::nullopt, true, std::nullopt).watchesApprovalMode());
}

// Every record of the table but the pairing command has its body maker, and
// nothing else has one: a sender's record the table lacks does not compile.
template <class T>
concept HasRequestBody = requires(const T& record) { requestBody(record); };
// The records are deduced from the variant type. Wrapping it in std::type_identity passes the type
// alone, so no PeerRequest has to be constructed.
template <class... Records>
constexpr bool everySentRecordHasABody(std::type_identity<std::variant<Records...>>) {
  return ((std::is_same_v<Records, PairingCommand> || HasRequestBody<Records>) && ...);
}
static_assert(everySentRecordHasABody(std::type_identity<PeerRequest>{}));
// The fold above lets the pairing command through whether it has a body maker or not, so its
// absence needs an assertion of its own.
static_assert(!HasRequestBody<PairingCommand>);
// Guards against a requestBody that takes any type, which would make the concept true for
// everything and the first assertion worthless.
static_assert(!HasRequestBody<JsonDocument>);

TEST(PeerRequestBodies, TheSenderRefusesWhatTheReceiverWould) {
  // requestBody checks the record before it returns any bytes, so a record with an empty id fails
  // at the sender with the same failure the gate gives.
  EXPECT_EQ(refusalOf([] { requestBody(GitDiffReadRPC("", std::nullopt, kAttempt)); }),
            IrohPairingFailure::invalidProof);
  // White space alone does not count as message text.
  EXPECT_EQ(refusalOf([] { requestBody(MessageSendRPC("a", "m", "  \n", {}, std::nullopt)); }),
            IrohPairingFailure::invalidProof);
  // The path by itself is already one byte over 32 KiB, before the JSON around it is added.
  EXPECT_EQ(
      refusalOf([] { requestBody(WorkspaceFilesReadRPC(kAttempt, "a", std::string(32'769, 'p'), std::nullopt)); }),
      IrohPairingFailure::invalidProof);
  // More than 8 KiB but under 32 KiB: the sender applies the same larger bound for workspace files
  // as the gate does.
  EXPECT_NO_THROW(requestBody(WorkspaceFilesReadRPC(kAttempt, "a", std::string(9'000, 'p'), std::nullopt)));
  // The 8,200 letters alone exceed 8,192 bytes. This method is a subscription too, but it does not
  // get the larger bound.
  EXPECT_EQ(refusalOf([] { requestBody(TurnDiffReadRPC("a", {std::string(8'200, 'x')}, kAttempt)); }),
            IrohPairingFailure::invalidProof);
}

// The method table row by row, written out here rather than read from the
// table itself: a method dropped, added, moved to another exchange or made
// chunked or framed fails.
TEST(PeerMethodTable, EveryMethodWithItsExchangeAndFraming) {
  struct Row {
    std::string_view method;
    PeerExchange exchange;
    bool chunked;
    bool framed;
  };
  constexpr PeerExchange request = PeerExchange::request;
  constexpr PeerExchange subscription = PeerExchange::subscription;
  constexpr PeerExchange duplex = PeerExchange::duplex;
  // The order matters, because the loop below compares by index: a new row has to stand here at
  // the same position as in the table.
  const Row rows[] = {
      {"projects.list", request, false, true},
      {"projects.create", request, false, false},
      {"projects.validate", request, false, false},
      {"projects.watch", subscription, false, true},
      {"home.conversations", request, false, false},
      {"home.watch", subscription, false, true},
      {"skills.list", subscription, true, false},
      {"attachment.upload", duplex, false, false},
      {"attachment.download", subscription, false, false},
      {"attachment.historyAccess", request, false, false},
      {"session.creationOptions", request, false, false},
      {"push.control", request, false, false},
      {"session.serviceTier", request, false, false},
      {"session.composerOptions", request, false, false},
      {"session.setOptions", request, false, false},
      {"session.create", request, false, false},
      {"operation.get", request, false, false},
      {"operation.watch", subscription, false, false},
      {"session.confirmCreation", request, false, false},
      {"message.send", request, false, false},
      {"message.send", duplex, false, false},
      {"approval.respond", request, false, false},
      {"question.respond", request, false, false},
      {"question.recover", request, false, false},
      {"turn.interrupt", request, false, false},
      {"link.check", request, false, false},
      {"timeline.watch", subscription, false, true},
      {"timeline.history", request, false, true},
      {"timeline.subagent.history", request, false, true},
      {"git.diff", subscription, true, false},
      {"workspace.files", subscription, true, false},
      {"timeline.forkContext", request, false, false},
      {"turn.diff", subscription, true, false},
      {"pair.confirm", request, false, false},
      {"pair.status", request, false, false},
  };
  const std::span<const PeerMethod> table = peerMethods();
  // Must stop the test on a mismatch, since the loop would otherwise read past the end of `rows`.
  ASSERT_EQ(table.size(), std::size(rows));
  EXPECT_EQ(table.size(), std::tuple_size_v<PeerMethodTable>);
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(std::string(rows[i].method));
    EXPECT_EQ(table[i].method, rows[i].method);
    EXPECT_EQ(table[i].exchange, rows[i].exchange);
    EXPECT_EQ(table[i].chunked, rows[i].chunked);
    EXPECT_EQ(table[i].framed, rows[i].framed);
    // Looks the row up by name and exchange as well, which for "message.send" is the only way to
    // tell its two rows apart.
    const std::optional<PeerMethod> found = findPeerMethod(rows[i].method, rows[i].exchange);
    // ASSERT, because the next lines dereference the optional.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->chunked, rows[i].chunked);
    EXPECT_EQ(found->framed, rows[i].framed);
  }
  // A method is found only on the exchanges it has.
  EXPECT_FALSE(findPeerMethod("message.send", subscription));
  EXPECT_FALSE(findPeerMethod("pair.confirm", duplex));
  EXPECT_FALSE(findPeerMethod("projects.list", subscription));
}

}  // namespace message_set_test
}  // namespace varn::peer_protocol
