// The scripted daemon's router, journal and event subscriptions.
#include "bridges/happy/scripted-daemon/happy_mock_core.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bridges/happy/agent-socket/agent_json.h"
#include "bridges/happy/agent-socket/agent_projector.h"
#include "support/task_handle.h"
#include "support/text.h"

namespace varn::happy::testing {

using support::Task;

namespace {

mock_response::Json json(int status, std::string body) { return mock_response::Json{status, std::move(body)}; }

const char* const kUnauthorized = R"({"error":"unauthorized"})";

// Keeps the low 32 bits as eight zero-padded lower-case digits: 10 gives "0000000a", and
// 4294967297 (2^32 + 1) wraps to "00000001".
std::string hex8(std::int64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu));
  return text;
}

// JSON here is built by joining strings, so text values must pass through this to be quoted and
// escaped. Event payloads and stored questions are already JSON and are inserted as they are.
std::string jsonString(std::string_view text) { return "\"" + jsonEscaped(text) + "\""; }

// A request body as an object; anything else reads as an empty object.
AgentJSON bodyObject(const std::string& body) {
  std::optional<AgentJSON> parsed = AgentJSON::parse(body, kAgentDocument);
  if (parsed && parsed->objectValue()) return std::move(*parsed);
  // The caller then finds no fields: createAgent and send answer 400, while answer still accepts
  // the request with an empty text.
  return AgentJSON::object({});
}

}  // namespace

std::shared_ptr<HappyMockCore> HappyMockCore::make(const support::Executor& executor, std::string token,
                                                   std::shared_ptr<support::Clock> clock) {
  // The object must be owned by a shared_ptr, because send calls shared_from_this to keep the core
  // alive during a turn.
  return std::make_shared<HappyMockCore>(executor, std::move(token), std::move(clock));
}

HappyMockCore::HappyMockCore(const support::Executor& executor, std::string token,
                             std::shared_ptr<support::Clock> clock)
    : support::Actor(executor), token_(std::move(token)), clock_(clock ? std::move(clock) : support::systemClock()) {}

std::string HappyMockCore::configBody() {
  return R"({"config":{"defaults":{"providerId":"mock","modelId":"mock-1","serviceTier":null,"effort":null,)"
         R"("permissionMode":null},"models":{"mock-1":{"name":"Mock Model","efforts":["low","high"],)"
         R"("defaultEffort":"high","serviceTiers":[]}}}})";
}

// These five values equal the defaults in configBody; change both together, or an agent's mode
// will disagree with the configuration.
std::string HappyMockCore::modeBody() {
  return R"({"mode":{"providerId":"mock","modelId":"mock-1","serviceTier":null,"effort":null,"permissionMode":null}})";
}

std::int64_t HappyMockCore::nowMs() const {
  return static_cast<std::int64_t>(std::floor(clock_->now().unixSeconds() * 1000.0));
}

// Keeps live events later than seeded ones even when the clock reads earlier: with a floor of 5000
// and a clock at 4000 the result is 5001. Calls within one millisecond may return the same time;
// the counter in the cursor tells them apart.
std::int64_t HappyMockCore::liveTimeMs() const { return std::max(nowMs(), emitFloorMs_ + 1); }

std::string HappyMockCore::nextCursor() {
  const std::int64_t counter = nextCounter();
  return MockWire::cursor(liveTimeMs(), counter);
}

// --- routing -----------------------------------------------------------------------------------

Task<MockResponse> HappyMockCore::route(std::string method, std::string path, std::map<std::string, std::string> query,
                                        std::map<std::string, std::string> headers, std::string body) {
  // The arguments are moved into the closure, which therefore owns them until the strand runs it.
  return onStrandSync([this, method = std::move(method), path = std::move(path), query = std::move(query),
                       headers = std::move(headers), body = std::move(body)] {
    return routeOnStrand(method, path, query, headers, body);
  });
}

MockResponse HappyMockCore::routeOnStrand(const std::string& method, const std::string& path,
                                          const std::map<std::string, std::string>& query,
                                          const std::map<std::string, std::string>& headers, const std::string& body) {
  // Checked before the token, so the next request uses the flag up whatever it asks for, even one
  // that would have been refused anyway.
  if (rejectNextRequest_) {
    rejectNextRequest_ = false;
    return json(401, kUnauthorized);
  }
  const auto authorization = headers.find("authorization");
  // Comes before path matching, so an unknown path without the right token gets 401, not 404.
  if (authorization == headers.end() || authorization->second != "Bearer " + token_) return json(401, kUnauthorized);
  if (method == "GET" && path == "/v0/bootstrap/desktop") return json(200, bootstrapJSON());
  if (method == "GET" && path == "/v0/config") return json(200, configBody());
  if (method == "GET" && path == "/v0/events/stream") {
    const auto after = query.find("after");
    // Opens nothing yet: the answer just carries the cursor, and subscribe does the registering. A
    // missing parameter stays distinct from one given with an empty value.
    return mock_response::Stream{after == query.end() ? std::nullopt : std::optional<std::string>(after->second)};
  }
  if (method == "POST" && path == "/v0/agents") return createAgent(body);
  static constexpr std::string_view kAgents = "/v0/agents/";
  if (path.starts_with(kAgents)) {
    const std::string_view rest = std::string_view(path).substr(kAgents.size());
    // Cuts the suffix off to leave the agent id: "a1/send" without "/send" is "a1". The result is
    // a copy, while rest is a view that is valid as long as path.
    const auto without = [&](std::string_view suffix) { return std::string(rest.substr(0, rest.size() - suffix.size())); };
    // The id is not looked up, so an unknown agent gets the same mode.
    if (method == "GET" && rest.ends_with("/mode")) return json(200, modeBody());
    if (method == "GET" && rest.ends_with("/question")) return currentQuestion(without("/question"));
    if (method == "POST" && rest.ends_with("/send")) return send(without("/send"), body);
    if (method == "POST" && rest.ends_with("/abort")) {
      // Records the id and answers at once, without checking that the agent exists or has a turn
      // running.
      aborted_.insert(without("/abort"));
      return json(200, "{}");
    }
    if (method == "POST") {
      // "/v0/agents/a1/question/q7/answer" gives a1, question, q7, answer, and q7 goes to answer.
      // Empty segments are dropped, so doubled slashes do no harm. The agent id is not compared
      // with the question's owner.
      std::vector<std::string_view> segments;
      for (const std::string_view segment : support::splitOn(rest, '/')) {
        if (!segment.empty()) segments.push_back(segment);
      }
      if (segments.size() == 4 && segments[1] == "question" && segments[3] == "answer") {
        return answer(std::string(segments[2]), body);
      }
    }
  }
  return json(404, R"({"error":"not found"})");
}

// An absent pending question or archive time is written as null rather than left out, so the
// object has the same keys for each agent.
std::string HappyMockCore::agentJSON(const MockAgentRecord& agent) const {
  std::string out = "{\"id\":" + jsonString(agent.id) + ",\"title\":" + jsonString(agent.title) +
                    ",\"status\":" + jsonString(agent.status) + ",\"workspaceId\":" + jsonString(agent.workspaceId) +
                    ",\"pendingQuestionId\":" + (agent.pendingQuestionId ? jsonString(*agent.pendingQuestionId) : "null") +
                    ",\"updatedAt\":" + std::to_string(agent.updatedAtMs) + ",\"archivedAt\":" +
                    (agent.archivedAtMs ? std::to_string(*agent.archivedAtMs) : "null") +
                    ",\"version\":" + jsonString(agent.version) + "}";
  return out;
}

std::string HappyMockCore::bootstrapJSON() {
  std::string cursor;
  // After a seed the cursor is the marker placed before the seeded events, so a stream opened
  // after it replays that history. Otherwise it is the newest journal entry. With an empty journal
  // a fresh cursor is made that no event carries, so a stream naming it is not reported as
  // resumed.
  if (seedFloorCursor_) {
    cursor = *seedFloorCursor_;
  } else if (!journal_.empty()) {
    cursor = journal_.back().cursor;
  } else {
    cursor = nextCursor();
  }
  std::string projects;
  for (const MockWorkspace& workspace : workspaces_) {
    if (!projects.empty()) projects += ",";
    std::string agents;
    for (const auto& [id, agent] : agents_) {  // std::map: ids ascending
      // An agent whose workspace is not in workspaces_ appears under no project.
      if (agent.workspaceId != workspace.id) continue;
      if (!agents.empty()) agents += ",";
      agents += agentJSON(agent);
    }
    projects += "{\"id\":" + jsonString(workspace.id) + ",\"name\":" + jsonString(workspace.name) + ",\"agents\":[" + agents + "]}";
  }
  return "{\"cursor\":" + jsonString(cursor) + ",\"projects\":[" + projects + "],\"workspaces\":[],\"archivedAgents\":[]}";
}

MockResponse HappyMockCore::createAgent(const std::string& body) {
  const AgentJSON request = bodyObject(body);
  const std::string* workspaceID = request.stringAt("workspaceId");
  // A missing id, one that is not a string and an unknown workspace all get the same 400, before
  // any counter is used.
  if (!workspaceID || std::none_of(workspaces_.begin(), workspaces_.end(),
                                   [&](const MockWorkspace& w) { return w.id == *workspaceID; })) {
    return json(400, R"({"error":"workspace invalid"})");
  }
  MockAgentRecord agent;
  // Id, version and event cursor each take a number from the same counter: on a fresh core they
  // use 1, 2 and 3, giving "mock00000001" and "v00000002".
  agent.id = "mock" + hex8(nextCounter());
  const std::string* title = request.stringAt("title");
  agent.title = title ? *title : "Mock session";
  agent.status = "idle";
  agent.workspaceId = *workspaceID;
  agent.version = "v" + hex8(nextCounter());
  agent.updatedAtMs = liveTimeMs();
  // Stored before the event goes out. The event and the answer share one payload, so they describe
  // the agent identically.
  agents_.insert_or_assign(agent.id, agent);
  const std::string payload = "{\"agent\":" + agentJSON(agent) + "}";
  emitOnStrand("agent.created", payload);
  return json(201, payload);
}

MockResponse HappyMockCore::currentQuestion(const std::string& agentID) {
  const auto question = pendingQuestionJSON_.find(agentID);
  // An unknown agent gets this answer too, not a 404.
  if (question == pendingQuestionJSON_.end()) return json(200, R"({"question":null})");
  return json(200, "{\"question\":" + question->second + "}");
}

MockResponse HappyMockCore::send(const std::string& agentID, const std::string& body) {
  // The agent is checked before the body, so an unknown agent gives 404 even when the message is
  // invalid too.
  if (!agents_.contains(agentID)) return json(404, R"({"error":"agent not found"})");
  const AgentJSON request = bodyObject(body);
  const std::string* id = request.stringAt("id");
  const std::string* text = request.stringAt("text");
  if (!id || id->empty() || !text || text->empty()) return json(400, R"({"error":"invalid message"})");
  // The turn is a task of its own, so the 202 does not wait for it to finish. Capturing self keeps
  // the core alive until the turn ends.
  support::spawn(strand(), [self = shared_from_this(), agentID, text = *text, id = *id]() -> Task<void> {
    co_await self->runTurn(agentID, text, id);
  });
  return json(202, "{}");
}

MockResponse HappyMockCore::answer(const std::string& questionID, const std::string& body) {
  const auto pending = pendingAnswers_.find(questionID);
  if (pending == pendingAnswers_.end()) return json(409, R"({"error":"no pending question"})");
  // Copied out because erasing invalidates the iterator. With the entry gone before the waiter is
  // woken, a second answer to the same question gets 409.
  const support::StreamContinuation<std::string> waiter = pending->second;
  pendingAnswers_.erase(pending);
  std::string text;
  const AgentJSON request = bodyObject(body);
  // Takes the first string in the first list that has one: {"answers":{"q":[1,"yes","no"]}} gives
  // "yes". Values that are not lists are skipped. If nothing fits, the text stays empty and the
  // waiting turn still continues.
  if (const AgentJSON::Object* answers = request.objectAt("answers")) {
    for (const auto& [key, value] : *answers) {
      const AgentJSON::Array* array = value.arrayValue();
      if (!array) continue;
      const auto offered = std::find_if(array->begin(), array->end(), [](const AgentJSON& e) { return e.stringValue(); });
      if (offered != array->end()) {
        text = *offered->stringValue();
        break;
      }
    }
  }
  waiter.yield(std::move(text));
  // Ends the stream after its single value, so the waiter gets one answer and nothing more.
  waiter.finish();
  return json(200, R"({"ok":true})");
}

// --- the journal ----------------------------------------------------------------------------------

std::string HappyMockCore::emitOnStrand(std::string type, std::string payloadJSON) {
  // Runs in one strand step, so no subscribe can fall between the journal append and the delivery.
  // That is what keeps an event from being both replayed and sent live, or missed.
  MockJournalEvent event;
  event.cursor = nextCursor();
  event.occurredAtMs = liveTimeMs();
  event.type = std::move(type);
  event.payloadJSON = std::move(payloadJSON);
  journal_.push_back(event);
  std::vector<std::size_t> gone;
  for (std::size_t i = 0; i < subscribers_.size(); ++i) {
    // Cursors are compared as strings. A stream that named a cursor beyond the newest event gets
    // nothing until an event sorts after it.
    if (!(subscribers_[i].after.value_or("") < event.cursor)) continue;
    // A terminated yield means the stream has ended. Its index is only noted here, since erasing
    // inside the loop would shift the entries still to be visited.
    if (std::holds_alternative<support::YieldTerminated>(subscribers_[i].continuation.yield(event))) gone.push_back(i);
  }
  // Erases from the highest index down: with 1 and 3 gone, removing 1 first would move entry 3 to
  // position 2.
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) subscribers_.erase(subscribers_.begin() + static_cast<std::ptrdiff_t>(*it));
  return event.cursor;
}

Task<std::string> HappyMockCore::emit(std::string type, std::string payloadJSON) {
  return onStrandSync([this, type = std::move(type), payloadJSON = std::move(payloadJSON)]() mutable {
    return emitOnStrand(std::move(type), std::move(payloadJSON));
  });
}

Task<HappyMockCore::Subscription> HappyMockCore::subscribe(std::optional<std::string> after) {
  return onStrandSync([this, after = std::move(after)] {
    std::string helloCursor;
    bool resumed = false;
    if (after) {
      helloCursor = journal_.empty() ? nextCursor() : journal_.back().cursor;
      // Resumed needs an exact match in the journal. An unknown cursor gives false, yet the events
      // that sort after it are still replayed.
      resumed = std::any_of(journal_.begin(), journal_.end(), [&](const MockJournalEvent& e) { return e.cursor == *after; });
    } else {
      helloCursor = journal_.empty() ? nextCursor() : std::string();
    }
    // Read and cleared together, so a single stream reports the gap. It changes just the hello;
    // the replay is built as usual.
    const bool gap = nextStreamGap_;
    nextStreamGap_ = false;
    std::string hello = "{\"cursor\":" + jsonString(helloCursor) + ",\"gap\":" + (gap ? "true" : "false") +
                        ",\"resumed\":" + (resumed ? "true" : "false") +
                        ",\"draining\":false,\"daemonId\":\"varntolm-mock\"}";
    std::vector<MockJournalEvent> replay;
    const std::string floor = after.value_or("");
    for (const MockJournalEvent& event : journal_) {
      if (floor < event.cursor) replay.push_back(event);
    }
    auto [stream, continuation] = support::makeAsyncStream<MockJournalEvent>();
    // The core keeps the writing end and the caller gets the reading end. Registering in the same
    // step that collected the replay leaves no room for an event between the two.
    subscribers_.push_back(Subscriber{after, continuation});
    Subscription subscription{std::move(hello), std::move(replay),
                              std::make_shared<support::AsyncStream<MockJournalEvent>>(std::move(stream))};
    return subscription;
  });
}

Task<void> HappyMockCore::applySeed(HappyMockSeedResult seed) {
  return onStrandSync([this, seed = std::move(seed)] {
    workspaces_.insert(workspaces_.end(), seed.workspaces.begin(), seed.workspaces.end());
    // An agent with a known id is replaced, whereas workspaces are appended without looking for
    // duplicates.
    for (const MockAgentRecord& agent : seed.agents) agents_.insert_or_assign(agent.id, agent);
    if (!seed.events.empty()) {
      // The first and last events are taken as the earliest and latest, so the seed must be in
      // time order. With the first at 5000 the marker is dated 4999. Being in the journal itself,
      // the marker's cursor is found by subscribe, which then reports the stream as resumed.
      const std::int64_t first = seed.events.front().occurredAtMs;
      MockJournalEvent marker{MockWire::cursor(first - 1, 0), "daemon.seeded", first - 1, "{}"};
      seedFloorCursor_ = marker.cursor;
      journal_.push_back(std::move(marker));
    }
    journal_.insert(journal_.end(), seed.events.begin(), seed.events.end());
    // Raised, never lowered: three seeded events take a counter of 0 to 3, so the next number is
    // 4, while a counter of 5 stays 5.
    counter_ = std::max<std::int64_t>(counter_, static_cast<std::int64_t>(seed.events.size()));
    // With the last seeded event at 9000, live times start at 9001 or later. An empty seed leaves
    // the floor unchanged.
    emitFloorMs_ = std::max(emitFloorMs_, seed.events.empty() ? 0 : seed.events.back().occurredAtMs);
  });
}

Task<void> HappyMockCore::seedWorkspace(std::string id, std::string name) {
  return onStrandSync([this, id = std::move(id), name = std::move(name)] { workspaces_.push_back({id, name}); });
}

Task<std::size_t> HappyMockCore::subscriberCount() {
  // Ended streams are removed only when an emit tries to reach them, so they may still be counted
  // until then.
  return onStrandSync([this] { return subscribers_.size(); });
}

Task<void> HappyMockCore::setNextStreamGap() {
  return onStrandSync([this] { nextStreamGap_ = true; });
}

Task<void> HappyMockCore::setRejectNextRequest() {
  return onStrandSync([this] { rejectNextRequest_ = true; });
}

Task<void> HappyMockCore::setNextTurnDeltaDelay(double seconds) {
  return onStrandSync([this, seconds] { nextTurnDeltaDelaySeconds_ = seconds; });
}

Task<std::vector<MockJournalEvent>> HappyMockCore::journal() {
  // Returns a copy made on the strand, so the caller can read it while later events are being
  // added.
  return onStrandSync([this] { return journal_; });
}

Task<std::map<std::string, MockAgentRecord>> HappyMockCore::agents() {
  return onStrandSync([this] { return agents_; });
}

}  // namespace varn::happy::testing
