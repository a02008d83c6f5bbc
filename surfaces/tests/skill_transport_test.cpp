/*
 * Plays an agent on a fake host and checks how skill operations are carried out by prompt and
 * reply. A transport call sends a prompt through AgentPromptReply, the fake's command handler
 * records it and pushes the next scripted message, and the transport turns the JSON in that
 * message into entries, a manifest or an error. Replies must be queued before the call, in the
 * order its prompts go out: write takes a confirmation and then a read-back, read by name takes a
 * listing and then a file. Waiting is measured on a manual clock that the tests advance.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <deque>
#include <functional>

#include "host-testing/fake_tolm_host.h"
#include "support/error.h"
#include "support/tests/async_test_support.h"
#include "support/tests/expect_raises.h"
#include "surfaces/agent_prompt_reply.h"
#include "surfaces/skill_transport.h"

namespace skill_transport_test {

using namespace varn;
using namespace varn::domain;
using host_testing::FakeTolmHost;
using support::Task;
using surfaces::AgentMediatedSkillTransport;
using surfaces::SkillTransportError;
namespace paths = surfaces::skill_paths;

// Puts prose before and after the code block, as an agent would, so a parser that expects bare
// JSON fails on it.
std::string fenced(const std::string& json) { return "好的，结果如下：\n```json\n" + json + "\n```\n完成。"; }

// The fake host as the agent of one thread: each prompt it receives is
// recorded and answered with the next scripted reply (none: it never answers).
struct Agent {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(support::Date{1000});
  std::shared_ptr<FakeTolmHost> host;
  std::vector<std::string> prompts;
  // Consumed from the front, one per prompt. An empty queue and a queued nullopt both mean
  // silence; the nullopt form lets a test say so explicitly.
  std::deque<std::optional<std::string>> replies;
  int answered = 0;

  Agent() {
    host = FakeTolmHost::make({"h1", "Fake", pairing::TerminalOnly{}, false}, {}, {}, {},
                              HostCapabilities::structuredPermissions, clock);
    // The handler keeps a pointer to this Agent, so the object must stay where it was built for as
    // long as the host may receive commands.
    host->setCommandHandler([this](DomainCommand command, std::int64_t ordinal) -> Task<CommandReceipt> {
      // std::get throws for any other command type, so the transport may send nothing but messages
      // here.
      const auto& message = std::get<SendMessageCommand>(command);
      prompts.push_back(message.text);
      std::optional<std::string> reply;
      if (!replies.empty()) {
        reply = replies.front();
        replies.pop_front();
      }
      // The reply is pushed before the receipt is returned, so whoever waits for it must already
      // be subscribed when the message is sent. Subscribing after the receipt would miss it. The
      // ordinal keeps message ids distinct between prompts.
      if (reply) push("reply-" + std::to_string(ordinal), *reply);
      co_return CommandReceipt{commandID(command), ReceiptState::accepted, clock->now(), clock->now()};
    });
  }

  void push(const std::string& id, const std::string& text) {
    // Delivers one agent message in two events: it is appended while still streaming and only then
    // marked done. A separate flagged text part stands in front of the answer, so the reader has
    // to cope with a message of several parts.
    ChatMessage streaming;
    streaming.id = id;
    streaming.agentID = "agent-1";
    streaming.role = MessageRole::agent;
    streaming.state = MessageState::streaming;
    streaming.parts = {part::Text{TextPart{"(thinking)", true}}, part::Text{TextPart{text, false}}};
    host->push(sync_event::MessageAppended{streaming});
    host->push(sync_event::MessageStateChanged{id, MessageState::done});
    ++answered;
  }

  // Passing nullopt stands for an agent without a project folder, which leaves user scope as the
  // only one with paths.
  AgentMediatedSkillTransport::Dependencies deps(std::optional<std::string> repoRoot = "/work/repo") {
    AgentMediatedSkillTransport::Dependencies d;
    d.sendAndWaitReply = surfaces::AgentPromptReply(host, "agent-1");
    d.home = "/home/dev";
    d.repoRoot = std::move(repoRoot);
    d.clock = clock;
    return d;
  }

  template <class T>
  T run(Task<T> task) {
    // Spawns the task on ioc and takes its value from there. A task that ends in an error rethrows
    // it here, which failure relies on.
    auto handle = support::spawn(ioc.get_executor(), std::move(task));
    return support::testing::finishedValue(ioc, handle);
  }

  // The error an operation ends with.
  template <class T>
  std::optional<support::Error> failure(Task<T> task) {
    // A returned nullopt means the task succeeded, and its value is dropped. Only support::Error
    // is caught; any other exception escapes and fails the test.
    try {
      run(std::move(task));
    } catch (const support::Error& error) {
      return error;
    }
    return std::nullopt;
  }
};

const std::string kSkillFile = "---\nname: review\ndescription: Reviews\n---\nbody\n";

Task<void> discard(Task<void> task) { co_await std::move(task); }

TEST(SkillTransport, DiscoverListsSkillsFromTheAgentsReply) {
  Agent agent;
  AgentMediatedSkillTransport transport(agent.deps(std::nullopt));
  // Two of the four items survive. An empty name or an absent path drops the item, but an empty
  // path is kept, as lint shows. Scope is matched by exact case, so PROJECT reads as user.
  agent.replies.push_back(fenced(R"({"skills":[{"name":"review","scope":"project","path":"/r/.claude/skills/review"},
      {"name":"","path":"/x"},{"name":"nopath"},{"name":"lint","scope":"PROJECT","path":""}]})"));
  const auto entries = agent.run(transport.discover("h1", "agent-1"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "review");
  EXPECT_EQ(entries[0].scope, SkillScope::project);
  // A listing alone does not make a skill mirrored. Contrast the entry returned by write, which
  // has been read back and is mirrored.
  EXPECT_EQ(entries[0].state, SkillSyncState::draft);
  EXPECT_EQ(entries[0].hostID, "h1");
  EXPECT_EQ(entries[1].name, "lint");
  EXPECT_EQ(entries[1].scope, SkillScope::user);
  ASSERT_EQ(agent.prompts.size(), 1u);
  // Compares the full text, because the agent acts on its wording. With no repository root the
  // project line says there is none instead of naming folders.
  EXPECT_EQ(agent.prompts[0],
            "[varntolm skill discover v1]\n"
            "请依次执行以下 shell 并把结果以一个 fenced json 代码块回复（json 外可有简短说明）：\n"
            "1. 对下列每个目录：若存在则 `ls -1 <目录>`，不存在则跳过：\n"
            "user scope: /home/dev/.claude/skills, /home/dev/.agents/skills, /home/dev/.dodiv/skills\n"
            "project scope: （无）\n"
            "2. 回复 json 形如：\n"
            "```json\n"
            R"({"skills":[{"name":"<目录名>","scope":"user|project","path":"<绝对路径>"}]})"
            "\n```\n"
            R"(不要读取文件内容，只列目录。若所有目录都不存在，回复 {"skills":[]}。)");
}

TEST(SkillTransport, RepliesAreReadFromTheFenceOrTheOuterBracesOnly) {
  struct Case {
    std::string reply;
    bool readable;
  };
  // A fence that fails to parse falls back to the braces, as the "not json" case shows. In the
  // {braces} case the slice starts at the first "{", so it begins with prose and is no JSON. With
  // "} backwards {" the last "}" lies before the first "{", so the slice must be refused and not
  // computed with a negative length.
  const std::vector<Case> cases = {
      {fenced(R"({"skills":[]})"), true},
      {R"(Here: {"skills":[]} done)", true},                         // no fence: first "{" to last "}"
      {R"(Use {braces} like this: {"skills":[]})", false},          // stray braces spoil the scan
      {"```JSON\n{\"skills\":[]}\n```", true},                       // not a fence, but the braces read
      {"```json\nnot json\n``` and {\"skills\":[]}", true},
      {"```json\n[1,2]\n```", false},
      {R"({"skills":{}})", false},
      {R"({"skills":[1]})", false},
      {"no json at all", false},
      {"} backwards {", false},
  };
  for (const Case& c : cases) {
    bool readable = true;
    try {
      paths::parseDiscoverReply(c.reply, "h");
    } catch (const support::Error& error) {
      EXPECT_TRUE(error.is(SkillTransportError::replyUnparseable));
      // Every unreadable reply gives this one detail, whether the JSON is absent, is no object or
      // holds skills of the wrong shape.
      EXPECT_EQ(error.detail(), "discover 回复缺 skills 数组");
      readable = false;
    }
    EXPECT_EQ(readable, c.readable) << c.reply;
  }
}

TEST(SkillTransport, MutationRepliesNeedABooleanFlag) {
  struct Case {
    std::string reply;
    std::optional<SkillTransportError> error;
    std::string detail;
  };
  // The numbers 1 and 0 pass for true and false, but 2 and the string "true" do not. A false flag
  // is a refusal and carries the agent's own error text, or a standard sentence when there is
  // none; a flag that cannot be read is a parse error instead.
  const std::vector<Case> cases = {
      {fenced(R"({"written":true})"), std::nullopt, ""},
      {fenced(R"({"written":1})"), std::nullopt, ""},
      {fenced(R"({"written":false,"error":"permission denied"})"), SkillTransportError::agentRefused,
       "permission denied"},
      {fenced(R"({"written":0})"), SkillTransportError::agentRefused, "agent 未确认 written"},
      {fenced(R"({"written":"true"})"), SkillTransportError::replyUnparseable, "written 回复缺 written 布尔位"},
      {fenced(R"({"written":2})"), SkillTransportError::replyUnparseable, "written 回复缺 written 布尔位"},
      {"I wrote it.", SkillTransportError::replyUnparseable, "written 回复缺 written 布尔位"},
  };
  for (const Case& c : cases) {
    try {
      paths::parseMutationReply(c.reply, "written");
      // Reached only when the parser accepted the reply, so a case that expects an error fails
      // here.
      EXPECT_FALSE(c.error) << c.reply;
    } catch (const support::Error& error) {
      // Must be an ASSERT, since the next line dereferences the optional.
      ASSERT_TRUE(c.error) << c.reply;
      EXPECT_TRUE(error.is(*c.error)) << c.reply;
      EXPECT_EQ(error.detail(), c.detail);
    }
  }
}

TEST(SkillTransport, WriteSendsAQuotedCommandAndVerifiesTheReadBack) {
  Agent agent;
  AgentMediatedSkillTransport transport(agent.deps());
  transport.writeEnabled = true;
  // The body has no final line feed on purpose. The heredoc in the prompt ends it with one, so the
  // file on disk is the body plus "\n", and the hash expected below is taken over that text.
  const SkillManifest manifest{"review", "Reviews", "---\nname: review\ndescription: Reviews\n---\nbody"};
  // The first reply confirms the write, the second answers the read-back that write sends by
  // itself. The path "p" in the second one has no effect on the entry, which carries the target
  // path.
  agent.replies.push_back(fenced(R"({"path":"/home/dev/.claude/skills/review/SKILL.md","written":true})"));
  agent.replies.push_back(fenced(R"({"path":"p","content":"---\nname: review\ndescription: Reviews\n---\nbody\n"})"));
  const HostSkillEntry entry = agent.run(transport.write("h1", "agent-1", manifest, SkillScope::user));
  EXPECT_EQ(entry.path, "/home/dev/.claude/skills/review/SKILL.md");
  EXPECT_EQ(entry.bodyHash, surfaces::skill_content_hash::of(manifest.body + "\n"));
  EXPECT_EQ(entry.state, SkillSyncState::mirrored);
  ASSERT_EQ(agent.prompts.size(), 2u);
  const std::string& prompt = agent.prompts[0];
  EXPECT_TRUE(prompt.starts_with("[varntolm skill write v1]\n"));
  EXPECT_NE(prompt.find("\nmkdir -p '/home/dev/.claude/skills/review'\n"), std::string::npos);
  // The heredoc delimiter is quoted, so the shell copies the content literally and expands no $ or
  // backticks in it. The closing delimiter has to stand alone on its line.
  EXPECT_NE(prompt.find("\ncat > '/home/dev/.claude/skills/review/SKILL.md' <<'VARNTOLM_SKILL_EOF'\n"
                        "---\nname: review\ndescription: Reviews\n---\nbody\nVARNTOLM_SKILL_EOF\n```"),
            std::string::npos);
  EXPECT_TRUE(agent.prompts[1].starts_with("[varntolm skill read v1]\n请读取文件 /home/dev/.claude/skills/review/SKILL.md "));

  // A read-back without the final line feed differs from what was sent.
  agent.replies.push_back(fenced(R"({"written":true})"));
  agent.replies.push_back(fenced(R"({"content":"---\nname: review\ndescription: Reviews\n---\nbody"})"));
  const auto mismatch = agent.failure(transport.write("h1", "agent-1", manifest, SkillScope::user));
  ASSERT_TRUE(mismatch);
  // The agent claimed success, yet the differing hash turns the write into a refusal. A
  // confirmation alone is not enough.
  EXPECT_TRUE(mismatch->is(SkillTransportError::agentRefused));
  EXPECT_EQ(mismatch->detail(), "回读 hash 与写入内容不一致");
}

TEST(SkillTransport, RefusedWritesAndRemovalsSendNoPrompt) {
  Agent agent;
  const SkillManifest good{"my-skill", "d", kSkillFile};
  struct Case {
    std::string label;
    bool enabled;
    std::string home;
    std::optional<std::string> repoRoot;
    SkillManifest manifest;
    SkillScope scope;
    SkillTransportError error;
  };
  // The first case breaks the name and delimiter rules as well, yet expects writeDisabled, so the
  // switch is checked before the target. The others break one rule each. The delimiter is refused
  // anywhere in the content, even in the middle of a line.
  const std::vector<Case> cases = {
      {"off by default", false, "/home/dev", "/r", {"Bad Name", "d", "x VARNTOLM_SKILL_EOF"}, SkillScope::user,
       SkillTransportError::writeDisabled},
      {"delimiter", true, "/home/dev", "/r", {"ok", "d", "a\nend VARNTOLM_SKILL_EOF here"}, SkillScope::user,
       SkillTransportError::invalidTarget},
      {"capital", true, "/home/dev", "/r", {"Review", "d", "x"}, SkillScope::user, SkillTransportError::invalidTarget},
      {"leading hyphen", true, "/home/dev", "/r", {"-x", "d", "x"}, SkillScope::user,
       SkillTransportError::invalidTarget},
      {"dot", true, "/home/dev", "/r", {"a.b", "d", "x"}, SkillScope::user, SkillTransportError::invalidTarget},
      {"slash", true, "/home/dev", "/r", {"a/b", "d", "x"}, SkillScope::user, SkillTransportError::invalidTarget},
      {"no project root", true, "/home/dev", std::nullopt, good, SkillScope::project,
       SkillTransportError::invalidTarget},
      {"command substitution", true, "/home/$(rm -rf ~)", "/r", good, SkillScope::user,
       SkillTransportError::invalidTarget},
      {"backticks", true, "/home/dev", "/r/`id`", good, SkillScope::project, SkillTransportError::invalidTarget},
      {"double quote", true, "/home/\"dev", "/r", good, SkillScope::user, SkillTransportError::invalidTarget},
      {"single quote", true, "/home/dev'; rm -rf /'", "/r", good, SkillScope::user,
       SkillTransportError::invalidTarget},
      {"newline", true, "/home/dev\nrm -rf /", "/r", good, SkillScope::user, SkillTransportError::invalidTarget},
      {"relative", true, "home/dev", "/r", good, SkillScope::user, SkillTransportError::invalidTarget},
  };
  for (const Case& c : cases) {
    auto deps = agent.deps(c.repoRoot);
    // Set after deps() because the helper fixes home, while the repository root is its parameter.
    deps.home = c.home;
    AgentMediatedSkillTransport transport(deps);
    transport.writeEnabled = c.enabled;
    const auto wrote = agent.failure(transport.write("h1", "agent-1", c.manifest, c.scope));
    ASSERT_TRUE(wrote) << c.label;
    EXPECT_TRUE(wrote->is(c.error)) << c.label << ": " << wrote->what();
    if (c.label == "delimiter") continue;  // removals carry no content
    const auto removed = agent.failure(discard(transport.remove("h1", "agent-1", c.manifest.name, c.scope)));
    ASSERT_TRUE(removed) << c.label;
    EXPECT_TRUE(removed->is(c.error)) << c.label;
  }
  // One agent serves all cases, so this single check proves that none of the refused calls reached
  // it. No replies are queued either.
  EXPECT_TRUE(agent.prompts.empty());
  EXPECT_FALSE(AgentMediatedSkillTransport(agent.deps()).writeEnabled);
  EXPECT_TRUE(paths::isValidName("my-skill"));
  // Only a leading hyphen is refused; trailing and doubled ones are allowed.
  EXPECT_TRUE(paths::isValidName("a1-b2--"));
}

TEST(SkillTransport, RemoveTargetsTheSkillFolderAndReadFindsTheScopedEntry) {
  Agent agent;
  AgentMediatedSkillTransport transport(agent.deps());
  transport.writeEnabled = true;
  agent.replies.push_back(fenced(R"({"removed":true})"));
  agent.run(discard(transport.remove("h1", "agent-1", "review", SkillScope::project)));
  // The target is the skill's folder and not its SKILL.md, and project scope places it below the
  // repository root from deps().
  EXPECT_NE(agent.prompts[0].find("\n1. 执行：rm -rf '/work/repo/.claude/skills/review'\n"), std::string::npos);

  agent.prompts.clear();
  // Both entries share the name review, so only the scope can pick the right path.
  const std::string listing = fenced(R"({"skills":[{"name":"review","scope":"user","path":"/u/review/SKILL.md"},
      {"name":"review","scope":"project","path":"/p/review/SKILL.md"}]})");
  agent.replies.push_back(listing);
  agent.replies.push_back(fenced(R"({"path":"/p/review/SKILL.md","content":"---\nname: review\ndescription: P\n---\n"})"));
  // Reading by name takes two prompts: a listing to find the path, then the file at that path.
  // prompts[1] below is therefore the read prompt.
  const SkillManifest manifest = agent.run(transport.read("h1", "agent-1", "review", SkillScope::project));
  EXPECT_EQ(manifest.description, "P");
  EXPECT_NE(agent.prompts[1].find("/p/review/SKILL.md"), std::string::npos);

  agent.prompts.clear();
  // One reply is enough, because the name is not in the listing and the call ends there.
  agent.replies.push_back(listing);
  const auto missed = agent.failure(transport.read("h1", "agent-1", "other", SkillScope::user));
  ASSERT_TRUE(missed);
  EXPECT_EQ(missed->detail(), "discover 未命中 other");
  EXPECT_EQ(agent.prompts.size(), 1u);  // no read prompt

  // A null content is treated like an absent one, so a file the agent could not read never becomes
  // an empty manifest.
  agent.replies.push_back(fenced(R"({"path":"/x","content":null})"));
  const auto absent = agent.failure(transport.readByPath("/x"));
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->is(SkillTransportError::replyUnparseable));
  EXPECT_EQ(absent->detail(), "read 回复缺 content");
}

TEST(SkillTransport, AnAgentThatNeverAnswersEndsInATimeoutAndALateReplyIsDropped) {
  Agent agent;
  auto deps = agent.deps();
  deps.replyTimeout = std::chrono::seconds(30);
  AgentMediatedSkillTransport transport(deps);
  agent.replies.push_back(std::nullopt);  // never answers
  auto handle = support::spawn(agent.ioc.get_executor(), transport.discover("h1", "agent-1"));
  // Runs the handlers that are ready, which gets the prompt sent and leaves the task waiting for
  // its reply.
  support::testing::pump(agent.ioc);
  ASSERT_EQ(agent.prompts.size(), 1u);
  EXPECT_FALSE(handle.isDone());
  EXPECT_EQ(agent.host->subscriberCount(), 1u);
  // 29 s of the 30 s limit have passed, so the wait must still be open; the one second added below
  // reaches the limit exactly and ends it.
  agent.clock->advance(std::chrono::seconds(29));
  support::testing::pump(agent.ioc);
  EXPECT_FALSE(handle.isDone());
  agent.clock->advance(std::chrono::seconds(1));
  EXPECT_RAISES(SkillTransportError::timeout, support::testing::finishedValue(agent.ioc, handle)) << "no timeout";
  // The timeout must also remove the subscription, or abandoned waits would pile up on the host.
  EXPECT_EQ(agent.host->subscriberCount(), 0u);
  agent.push("late", fenced(R"({"skills":[]})"));  // nobody listens any more
  support::testing::pump(agent.ioc);

  // The stated default bounds every wait.
  EXPECT_EQ(AgentMediatedSkillTransport::Dependencies{}.replyTimeout, std::chrono::minutes(2));
}

}  // namespace skill_transport_test
