/*
 * These tests check values that live only in memory, with no store or database behind them. One
 * value is built through its constructor and compared with its exact JSON text, or JSON text is
 * decoded and the result compared field by field, so a change of key name, key order or null
 * handling shows up here. The row identifiers are checked through their sort keys, which give the
 * rows a fixed order, and through equality and hashing. The last tests turn a whole transcript
 * into Markdown and into JSON lines and compare the bytes. The small builders between the tests
 * fix the fields that a test does not vary.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "session/creation_records.h"
#include "session/home_identifiers.h"
#include "session/navigation_state.h"
#include "session/session_records.h"
#include "session/transcript_export.h"
#include "support/json_codec.h"

namespace session_values_test {

using namespace varn::domain;
using namespace varn::session;
using varn::support::Date;
using varn::support::decodeJsonText;
using varn::support::encodeJsonText;

TEST(SessionRecords, UnacceptedInputsKeepAbsentAndEmptyListsApart) {
  const ConversationKey key{"h", "a"};
  // Annotations end up absent and attachments end up present but empty, so the JSON below has
  // "attachments":[] and no annotations key at all. The other absent fields are left out too, not
  // written as null.
  const UnacceptedInput input("u1", key, "hi", {}, Date{12.5}, std::nullopt, std::nullopt, std::nullopt, {});
  EXPECT_FALSE(input.annotations);
  const std::string text = encodeJsonText(input);
  EXPECT_EQ(text, R"({"attachments":[],"createdAt":12.5,"id":"u1","key":{"agentID":"a","hostID":"h"},"text":"hi"})");
  EXPECT_EQ(decodeJsonText<UnacceptedInput>(text), input);
  // The only difference from the text above is "annotations":[], which decodes to a list that is
  // present and empty. If decoding folded it into the absent case, the two inputs would compare
  // equal.
  auto withEmptyAnnotations = decodeJsonText<UnacceptedInput>(
      R"({"annotations":[],"attachments":[],"createdAt":12.5,"id":"u1","key":{"agentID":"a","hostID":"h"},"text":"hi"})");
  EXPECT_NE(withEmptyAnnotations, input);
  // A missing attachments key and a null draftRevision both decode to an absent value. Only
  // createdAt, id, key and text are given here with a value.
  const auto noAttachments = decodeJsonText<UnacceptedInput>(
      R"({"createdAt":1,"id":"u1","key":{"agentID":"a","hostID":"h"},"text":"hi","draftRevision":null})");
  EXPECT_FALSE(noAttachments.attachments);
  EXPECT_FALSE(noAttachments.draftRevision);
  // Unlike the lists, createdAt is required: leaving it out is an error and gets no default.
  EXPECT_THROW(decodeJsonText<UnacceptedInput>(R"({"id":"u1","key":{"agentID":"a","hostID":"h"},"text":"hi"})"),
               varn::support::DecodeError);
  // An optional object may be missing, but once present it has to decode in full; a planReference
  // with nothing but an id fails the whole input.
  EXPECT_THROW(decodeJsonText<UnacceptedInput>(
                   R"({"createdAt":1,"id":"u","key":{"agentID":"a","hostID":"h"},"text":"",
                       "planReference":{"id":"p"}})"),
               varn::support::DecodeError);
  // Both queries hold the same message id "m", so equality has to compare the kind of query as
  // well as its contents.
  EXPECT_NE((TimelineQuery{key, TimelineQuery::Before{"m"}}), (TimelineQuery{key, TimelineQuery::Around{"m"}}));
  EXPECT_EQ((TimelineQuery{key, TimelineQuery::Tail{}}), (TimelineQuery{key, TimelineQuery::Tail{}}));
  // The same two scope positions are listed in opposite order, and the markers must still be
  // equal.
  ReadMarker a{key, {{"s1", 1}, {"s2", 2}}, std::nullopt};
  ReadMarker b{key, {{"s2", 2}, {"s1", 1}}, std::nullopt};
  EXPECT_EQ(a, b);
}

const ConversationKey kMac{"mac", "t9"};

// Host and machine are fixed, so two groups from this builder differ only by location and root. An
// absent root and an empty one are different projects, which the next test relies on.
HomeGroupID projectAt(std::string location, std::optional<std::string> root = std::nullopt) {
  return HomeGroupID::project(ProjectKey{"mac", "m1", ProjectIdentityLocation{std::move(location)}, std::move(root)});
}

TEST(HomeIdentifiers, SortKeysCarryTheirLengthsAndOrderTheRowsTotally) {
  // Each piece of the key is written as its length, a colon and its text: "6:pinned", "2:h1",
  // "2:a7". The lengths keep neighbouring pieces apart, so that ids "h1" and "a7" cannot give the
  // same key as "h1a" and "7".
  EXPECT_EQ(HomeRowID::pinned(ConversationKey{"h1", "a7"}).sortKey(), "6:pinned2:h12:a7");
  EXPECT_EQ(HomeRowID::projectThread(HomeGroupID::noProject(ExecutionTarget{"mac", "m1"}), kMac).sortKey(),
            "13:projectThread4:none3:mac2:m13:mac2:t9");
  EXPECT_EQ(HomeRowID::projectHeader(projectAt("/src/app")).sortKey(),
            "13:projectHeader7:project3:mac2:m18:location8:/src/app");
  // With the empty root the key must gain something that the key without a root lacks, or two
  // unequal groups would share one place in the order.
  EXPECT_NE(HomeRowID::projectHeader(projectAt("/x")).sortKey(),
            HomeRowID::projectHeader(projectAt("/x", std::string(""))).sortKey());
  EXPECT_FALSE(projectAt("/x") == projectAt("/x", std::string("")));
  // The length counts UTF-8 bytes, so this single two-byte character gets 2, and the empty agent
  // id still adds "0:". The literal is split because a hex escape would otherwise swallow the
  // following 0.
  EXPECT_EQ(HomeRowID::pinned(ConversationKey{"\xC3\xA9", ""}).sortKey(), "6:pinned2:\xC3\xA9" "0:");

  const HomeGroupID group = projectAt("/p");
  std::vector<HomeRowID> rows = {HomeRowID::pinned(kMac),          HomeRowID::projectThreadOverflow(group),
                                 HomeRowID::catalogProjectHeader(group), HomeRowID::projectThread(group, kMac),
                                 HomeRowID::projectHeader(group),   HomeRowID::pinnedGroup(group)};
  // Keys compare as text, length prefix included, which explains the order expected below:
  // "11:pinnedGroup", the two names starting "13:", "20:catalogProjectHeader",
  // "21:projectThreadOverflow", and last "6:pinned", since the character 6 sorts after 1 and 2.
  std::sort(rows.begin(), rows.end(),
            [](const HomeRowID& a, const HomeRowID& b) { return sortKeyBefore(a.sortKey(), b.sortKey()); });
  std::vector<std::string> order;
  for (const auto& row : rows) order.push_back(std::string(std::visit([](const auto& r) { return r.kCaseName; }, row.value)));
  EXPECT_EQ(order, (std::vector<std::string>{"pinnedGroup", "projectHeader", "projectThread", "catalogProjectHeader",
                                             "projectThreadOverflow", "pinned"}));
  EXPECT_TRUE(HomeRowID::pinnedGroup(group).isPinnedSection());
  EXPECT_FALSE(HomeRowID::pinned(kMac).group());
  EXPECT_EQ(HomeRowID::projectThread(group, kMac).key(), kMac);
  // Host ids match exactly; the trailing space makes this another host.
  EXPECT_FALSE(HomeScope::host("h").includes(ConversationKey{"h ", "a"}));
  EXPECT_TRUE(HomeScope::all().includes(ConversationKey{"x", "y"}));
  // The two rows are built from separate but equal groups, and equal values must hash alike to be
  // found in unordered containers.
  EXPECT_EQ(std::hash<HomeRowID>{}(HomeRowID::projectThread(group, kMac)),
            std::hash<HomeRowID>{}(HomeRowID::projectThread(projectAt("/p"), kMac)));
}

TEST(HomeIdentifiers, JsonFormsNameOneCase) {
  const HomeRowID row = HomeRowID::projectThread(projectAt("/p"), kMac);
  const std::string text = encodeJsonText(row);
  // A case is an object with its name as the single key and its values under "_0", "_1" and so on.
  // The group nests the same way, and its absent root leaves no key behind.
  EXPECT_EQ(text,
            R"({"projectThread":{"_0":{"project":{"_0":{"hostID":"mac","identity":{"location":{"_0":"/p"}},"machineID":"m1"}}},"_1":{"agentID":"t9","hostID":"mac"}}})");
  EXPECT_EQ(decodeJsonText<HomeRowID>(text), row);
  // Unknown keys beside the case name are ignored, and so is whatever stands inside "all", because
  // that case has no values.
  EXPECT_EQ(decodeJsonText<HomeScope>(R"({"host":{"_0":"x"},"extra":1})"), HomeScope::host("x"));
  EXPECT_EQ(decodeJsonText<HomeScope>(R"({"all":{"anything":1}})"), HomeScope::all());
  // Refused are two known cases at once, no case, and a case whose value is null instead of an
  // object.
  for (const char* bad : {R"({"host":{"_0":"x"},"all":{}})", "{}", R"({"all":null})"}) {
    EXPECT_THROW(decodeJsonText<HomeScope>(bad), varn::support::DecodeError) << bad;
  }
  // The loop above already requires "{}" to throw, so this block has only the wording left to
  // check.
  try {
    decodeJsonText<HomeScope>("{}");
  } catch (const varn::support::DecodeError& e) {
    EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
  }
}

TEST(NavigationStates, TheOriginalGroupFollowsTheAnchorOnlyAtConstruction) {
  const HomeGroupID g = projectAt("/g");
  const HomeGroupID h = projectAt("/h");
  // No original group is passed, so the constructor takes g from the anchor row. A pinned row
  // belongs to no group, which leaves the field empty in the next state.
  const HomeNavigationState fromThread(1, HomeScope::all(), {}, std::nullopt, std::nullopt, std::nullopt,
                                       HomeRowID::projectThread(g, kMac), std::nullopt, 0, std::nullopt, std::nullopt, 0);
  EXPECT_EQ(fromThread.originalGroup, g);
  const HomeNavigationState pinned(1, HomeScope::all(), {}, std::nullopt, std::nullopt, std::nullopt,
                                   HomeRowID::pinned(kMac), std::nullopt, 0, std::nullopt, std::nullopt, 0);
  EXPECT_FALSE(pinned.originalGroup);
  // An explicit original group wins over the anchor's: h stays although the anchor lies in g. The
  // set of pinned groups is present but empty, and the round trip must not turn it into an absent
  // one.
  const HomeNavigationState given(1, HomeScope::all(), {g}, std::unordered_set<HomeGroupID>{}, true, std::nullopt,
                                  HomeRowID::projectThread(g, kMac), h, 12.5, std::nullopt, std::nullopt, 3);
  EXPECT_EQ(given.originalGroup, h);
  EXPECT_EQ(decodeJsonText<HomeNavigationState>(encodeJsonText(given)), given);

  const auto withoutOriginal = decodeJsonText<HomeNavigationState>(
      R"({"revision":1,"scope":{"all":{}},"collapsedGroups":[],"offset":0,"loadedCount":0,
          "anchor":{"pinned":{"_0":{"hostID":"h","agentID":"a"}}},"pinnedSectionCollapsed":null})");
  EXPECT_FALSE(withoutOriginal.originalGroup);
  EXPECT_FALSE(withoutOriginal.pinnedGroups);
  EXPECT_FALSE(withoutOriginal.pinnedSectionCollapsed);
  // Null is accepted for optional fields such as pinnedSectionCollapsed, but loadedCount is
  // required and null counts as an error.
  EXPECT_THROW(decodeJsonText<HomeNavigationState>(
                   R"({"revision":1,"scope":{"all":{}},"collapsedGroups":[],"offset":0,"loadedCount":null})"),
               varn::support::DecodeError);
  // A fractional revision is refused, not rounded to 1 or 2.
  EXPECT_THROW(decodeJsonText<HomeNavigationState>(
                   R"({"revision":1.5,"scope":{"all":{}},"collapsedGroups":[],"offset":0,"loadedCount":0})"),
               varn::support::DecodeError);

  // Mode names are matched exactly, and an unknown one is an error with no fallback to a default
  // mode.
  EXPECT_THROW(decodeJsonText<ThreadReadingState>(
                   R"({"key":{"hostID":"h","agentID":"a"},"revision":1,"offset":0,"mode":"followtail"})"),
               varn::support::DecodeError);
  const auto reading = decodeJsonText<ThreadReadingState>(
      R"({"key":{"hostID":"h","agentID":"a"},"revision":1,"offset":0,"mode":"history","messageID":null})");
  EXPECT_EQ(reading.mode, ThreadReadingMode::history);
  EXPECT_FALSE(reading.messageID);
}

TEST(CreationRecords, ProgressConfirmsConfigurationOnlyWhenStillCreatingAfterCompletion) {
  ThreadCreationStatus done;
  done.operationID = "op";
  done.phase = ThreadCreationStatus::Phase::completed;
  // Confirming needs three things together: the phase is still Creating, the status is completed,
  // and the confirmation flag is present and false. The steps below take away the flag, then
  // restore it and change the phase, and each change alone ends the confirming state.
  CreationProgress progress{"op", CreationProgress::Creating{}, done, Date{1}, false};
  EXPECT_TRUE(progress.isConfirmingConfiguration());
  progress.configurationConfirmed.reset();
  EXPECT_FALSE(progress.isConfirmingConfiguration());
  progress.configurationConfirmed = false;
  progress.phase = CreationProgress::Failed{std::nullopt};
  EXPECT_FALSE(progress.isConfirmingConfiguration());
  // An unknown outcome counts as unresolved, since the change may or may not have taken effect.
  // The absent fourth value gets no key in the JSON.
  const SessionModelChange change{"o", ConversationKey{"h", "a"}, "m", std::nullopt, SessionModelChangeStatus::unknown};
  EXPECT_TRUE(change.isUnresolved());
  EXPECT_EQ(encodeJsonText(change), R"({"key":{"agentID":"a","hostID":"h"},"operationID":"o","requested":"m","status":"unknown"})");
}

ChatMessage exportMessage(MessageRole role, std::vector<MessagePart> parts) {
  ChatMessage m;
  m.id = "m";
  m.agentID = "a";
  m.role = role;
  m.state = MessageState::done;
  m.parts = std::move(parts);
  return m;
}

TEST(TranscriptExportEncoder, MarkdownIsAPlainReadingCopy) {
  ToolCallPart call("c", "bash", "", "", std::nullopt, ToolCallState::done, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt);
  FilePart file;
  file.name = "a.png";
  FileEditPart edit;
  edit.path = "x.cpp";
  SubagentRef subagent;
  subagent.displayName = "helper";
  // Line breaks in the title are kept as they are, while those in message text are normalised
  // below.
  TranscriptExport exported{ConversationKey{"h", "a"}, "Title\r\nkept", Date{1}, {}, {}};
  EXPECT_EQ(exported.markdown(), "# Title\r\nkept\n\n");
  exported.messages = {
      exportMessage(MessageRole::user, {MessagePart::text("line\r\nnext\rlast"), MessagePart::text("", true)}),
      exportMessage(MessageRole::agent, {MessagePart::toolCall(call), MessagePart::file(file), MessagePart::fileEdit(edit),
                                         MessagePart::status(""), MessagePart::status("\r"),
                                         MessagePart::subagent(subagent), MessagePart::text("e\xCC\x81")}),
      exportMessage(MessageRole::agent, {})};
  // In message text "\r\n" and a lone "\r" become "\n", and "e" with a combining accent is
  // composed into one character. The empty text part flagged true still gives a "> " quote, an
  // empty status gives nothing, and a status of "\r" gives a line break between backquotes. The
  // tool call without a title keeps the space after "bash". A message without parts still gets its
  // heading.
  EXPECT_EQ(exported.markdown(),
            "# Title\r\nkept\n\n"
            "**\xE4\xBD\xA0**\n\nline\nnext\nlast\n\n> \n\n"
            "**Agent**\n\n`\xE2\x9A\x99\xEF\xB8\x8E bash `\n\n`\xF0\x9F\x93\x8E a.png`\n\n"
            "`\xE2\x9C\x8F\xEF\xB8\x8E x.cpp`\n\n`\n`\n\n`subagent helper`\n\n\xC3\xA9\n\n"
            "**Agent**\n\n");
  EXPECT_FALSE(varn::support::enumFromRaw<TranscriptExportFormat>("Markdown"));
}

TEST(TranscriptExportEncoder, JsonLinesAreVersionedSortedAndCounted) {
  TranscriptExport exported{ConversationKey{"h/1", "a"}, "T", Date{736214400.5}, {}, {}};
  const auto empty = encoded(exported, TranscriptExportFormat::jsonl);
  EXPECT_EQ(std::string(empty.begin(), empty.end()),
            R"({"agent_id":"a","generated_at":736214400.5,"host_id":"h\/1","schema":"varn.session-export\/v1","title":"T","type":"meta"})"
            "\n"
            R"({"message_count":0,"turn_count":0,"type":"end"})"
            "\n");
  exported.messages = {exportMessage(MessageRole::user, {MessagePart::text("e\xCC\x81")})};
  ChatTurn turn;
  turn.id = "t";
  turn.agentID = "a";
  exported.turns = {turn};
  const auto bytes = encoded(exported, TranscriptExportFormat::jsonl);
  const std::string text(bytes.begin(), bytes.end());
  // Four lines: meta, one message, one turn and end, each closed by a newline, the last one too.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("\"content\":\"e\xCC\x81\""), std::string::npos);  // text unchanged
  EXPECT_NE(text.find(R"({"message":{"agentID":"a")"), std::string::npos);
  EXPECT_NE(text.find(R"("message_count":1,"turn_count":1,"type":"end")"), std::string::npos);
  // JSON has no form for NaN, so the export has to fail instead of writing a line no reader could
  // parse.
  exported.generatedAt = Date{std::nan("")};
  EXPECT_THROW(encoded(exported, TranscriptExportFormat::jsonl), varn::support::Error);
}

}  // namespace session_values_test
