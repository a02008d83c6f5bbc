/*
 * Builds a repeatable chat history as finished journal events, taking ids, texts and times from
 * the counts, a fixed-seed number stream and the anchor's UTC midnight. generate walks the days
 * outside and the lanes inside; for each turn it draws a jitter, forms the message and run ids,
 * gets the reply content from assistantBlocks and appends five events. The running values seq,
 * turns and last carry over from turn to turn, so a changed loop order or an extra draw alters
 * cursors and times. Workspaces and agent records follow the loop, because an agent's updated time
 * is that of its last event.
 */
#include "bridges/happy/scripted-daemon/happy_mock_seed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "bridges/happy/agent-socket/agent_projector.h"

namespace varn::happy::testing::HappyMockSeed {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kNineAmMs = 32'400'000;
constexpr std::int64_t kLaneSpacingMs = 600'000;
// The largest jitter plus the 20,000 ms from a turn's start to its last event is 499,999, less
// than kLaneSpacingMs, so the turns of neighbouring lanes don't overlap.
constexpr std::uint64_t kJitterSpan = 480'000;

constexpr std::array<std::string_view, 4> kLaneIDs = {"mockhappysecond0", "mockhappyapprova", "mockhappydayspa",
                                                      "mockhappystalexx"};
constexpr std::array<std::string_view, 4> kLaneTitles = {"Mock second lane", "Mock approval lane", "Mock day-span lane",
                                                         "Mock stale lane"};

constexpr std::array<std::string_view, 6> kTextBodies = {
    "# Mock heading\n\nMOCK-DAY-%d TURN-%d heading body",
    "- mock item one\n- mock item two\n- mock item three",
    "```swift\nlet mock = true // MOCK-DAY-%d\n```",
    "> quoted mock line\n\nplain 中文段落与 emoji 🎯✅ MOCK-DAY-%d",
    "---\n\ninline `code` and **bold** and *italic* text",
    "plain deterministic body MOCK-DAY-%d TURN-%d",
};

// The SplitMix64 generator: the state moves on by a fixed step and the output is a mix of it,
// relying on unsigned wrap-around. Its output is the same on every platform, which the jitters
// spelled out in the tests depend on.
struct SplitMix64 {
  std::uint64_t state;
  std::uint64_t next() {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

// Each "%d" from the start, in turn, replaced by the next number; a template
// with fewer slots keeps what it has.
std::string fill(std::string_view text, std::initializer_list<std::int64_t> numbers) {
  std::string out(text);
  std::size_t from = 0;
  for (const std::int64_t number : numbers) {
    const std::size_t at = out.find("%d", from);
    if (at == std::string::npos) break;
    const std::string digits = std::to_string(number);
    out.replace(at, 2, digits);
    // Searching goes on behind the inserted digits, so the next number fills the next slot.
    from = at + digits.size();
  }
  return out;
}

std::string jsonString(std::string_view text) { return "\"" + jsonEscaped(text) + "\""; }

}  // namespace

std::string laneID(std::int64_t i) {
  if (i >= 0 && i < static_cast<std::int64_t>(kLaneIDs.size())) return std::string(kLaneIDs[static_cast<std::size_t>(i)]);
  return "mockhappygeneric" + std::to_string(i);
}

// Picks two neighbouring text bodies, which repeat every three days: day 1 takes bodies 2 and 3,
// day 3 takes 0 and 1 again. Both slots of a body get the day; turnSeq shows up in the tool call
// alone. The day must not be negative, since it becomes an array index.
std::string assistantBlocks(std::int64_t day, std::int64_t turnSeq) {
  const auto textBlock = [&](std::size_t index) {
    return "{\"type\":\"text\",\"text\":" + jsonString(fill(kTextBodies[index], {day, day})) + "}";
  };
  std::string blocks = textBlock(static_cast<std::size_t>((2 * day) % 6)) + "," +
                       textBlock(static_cast<std::size_t>((2 * day + 1) % 6));
  blocks += "," + fill(R"({"type":"reasoning","text":"mock thinking steps MOCK-DAY-%d"})", {day});
  blocks += "," + fill(R"({"type":"tool_call","id":"toolmock%d","name":"bash","status":"completed","arguments":{"command":"mock-echo %d"}})",
                       {turnSeq, turnSeq});
  if (day % 2 == 1) {
    blocks += R"(,{"type":"compaction","summary":"mock compaction placeholder"})";
  } else {
    // The text is itself a JSON document, so its quotes stay escaped within the outer string.
    blocks += R"(,{"type":"error","text":"{\"type\":\"error\",\"status\":500,\"error\":{\"message\":\"mock provider failure\"}}"})";
  }
  return blocks;
}

HappyMockSeedResult generate(std::int64_t agents, std::int64_t days, support::Date anchor) {
  HappyMockSeedResult result;
  if (agents <= 0 || days <= 0) return result;
  const auto anchorMs = static_cast<std::int64_t>(std::floor(anchor.unixSeconds() * 1000.0));
  // Rounds down to midnight for times before 1970 too: for -1 the inner remainder is -1, adding a
  // day makes it 86,399,999, and the result is -86,400,000, the start of the previous day.
  const std::int64_t anchorDay = anchorMs - ((anchorMs % kDayMs) + kDayMs) % kDayMs;
  SplitMix64 random{0x5eed2026ULL};
  std::int64_t seq = 0;
  std::int64_t turns = 0;
  std::int64_t last = 0;
  std::vector<std::int64_t> updatedAt(static_cast<std::size_t>(agents), 0);
  for (std::int64_t c = 0; c < days; ++c) {
    const std::int64_t base = anchorDay - (days - 1 - c) * kDayMs + kNineAmMs;
    for (std::int64_t i = 0; i < agents; ++i) {
      // The skip comes before the draw, so the stale lane takes no number from the stream on later
      // days.
      if (i == 3 && c > 0) continue;  // the stale lane has one turn, on the first day
      const std::int64_t t0 = base + i * kLaneSpacingMs + static_cast<std::int64_t>(random.next() % kJitterSpan);
      const std::string lane = laneID(i);
      // Drops the nine letters "mockhappy" that begin every lane id, leaving "second0" or
      // "generic4".
      const std::string suffix = lane.substr(9);
      const std::string day = std::to_string(c);
      const std::string userID = "m-" + suffix + "-d" + day + "-u";
      const std::string replyID = "m-" + suffix + "-d" + day + "-a";
      const std::string runID = "run-" + suffix + "-d" + day;
      const std::string userText = "MOCK-DAY-" + day + " user prompt " + lane;
      // Times must rise strictly over the whole journal. With up to 144 lanes t0 is already later
      // than last; lane 144 would start 144 * 600,000 ms after lane 0, which is nine o'clock on
      // the next day, and from there the clamps keep the order.
      const std::int64_t t1 = std::max(t0, last + 1);
      const std::int64_t t2 = std::max(t0 + 5'000, t1 + 1);
      const std::int64_t t3 = std::max(t0 + 10'000, t2 + 1);
      const std::int64_t t4 = std::max(t0 + 15'000, t3 + 1);
      const std::int64_t t5 = std::max(t0 + 20'000, t4 + 1);
      // One text serves both the created and the updated event, so createdAt stays t3 in both.
      const std::string reply = "{\"agentId\":" + jsonString(lane) + ",\"runId\":" + jsonString(runID) +
                                ",\"message\":{\"id\":" + jsonString(replyID) +
                                ",\"role\":\"assistant\",\"createdAt\":" + std::to_string(t3) + ",\"content\":[" +
                                assistantBlocks(c, turns + 1) + "]}}";
      const std::array<MockJournalEvent, 5> events = {
          MockJournalEvent{"", "message.created", t1,
                           "{\"agentId\":" + jsonString(lane) + ",\"runId\":null,\"message\":{\"id\":" + jsonString(userID) +
                               ",\"role\":\"user\",\"createdAt\":" + std::to_string(t1) +
                               ",\"content\":[{\"type\":\"text\",\"text\":" + jsonString(userText) + "}]}}"},
          MockJournalEvent{"", "run.started", t2,
                           "{\"agentId\":" + jsonString(lane) + ",\"run\":{\"id\":" + jsonString(runID) +
                               ",\"status\":\"running\",\"startedAt\":" + std::to_string(t2) +
                               "},\"acceptedMessageIds\":[" + jsonString(userID) + "]}"},
          MockJournalEvent{"", "message.created", t3, reply},
          MockJournalEvent{"", "message.updated", t4, reply},
          MockJournalEvent{"", "run.finished", t5,
                           "{\"agentId\":" + jsonString(lane) + ",\"run\":{\"id\":" + jsonString(runID) +
                               ",\"status\":\"completed\",\"endedAt\":" + std::to_string(t5) +
                               ",\"usage\":{\"inputTokens\":10,\"outputTokens\":20}}}"},
      };
      for (std::size_t k = 0; k < events.size(); ++k) {
        MockJournalEvent event = events[k];
        // The counter starts at 1 and runs on across turns: the second turn begins at 6. The
        // cursor is filled in here because the events above leave it empty.
        event.cursor = MockWire::cursor(event.occurredAtMs, seq + static_cast<std::int64_t>(k) + 1);
        result.events.push_back(std::move(event));
      }
      seq += 5;
      turns += 1;
      last = t5;
      updatedAt[static_cast<std::size_t>(i)] = t5;
    }
  }
  result.workspaces.push_back({"ws-alpha", "Mock Alpha"});
  // The second workspace exists only if lane 3 does, its sole member.
  if (agents > 3) result.workspaces.push_back({"ws-beta", "Mock Beta"});
  for (std::int64_t i = 0; i < agents; ++i) {
    MockAgentRecord agent;
    agent.id = laneID(i);
    agent.title = i < static_cast<std::int64_t>(kLaneTitles.size()) ? std::string(kLaneTitles[static_cast<std::size_t>(i)])
                                                                    : "Mock generic " + std::to_string(i) + " lane";
    agent.status = "idle";
    agent.workspaceId = i == 3 ? "ws-beta" : "ws-alpha";
    agent.updatedAtMs = updatedAt[static_cast<std::size_t>(i)];
    agent.version = "seedv" + std::to_string(i + 1);
    // The archive time equals the lane's last event, which lies on the first day.
    if (i == 3) agent.archivedAtMs = updatedAt[static_cast<std::size_t>(i)];
    result.agents.push_back(std::move(agent));
  }
  return result;
}

}  // namespace varn::happy::testing::HappyMockSeed
