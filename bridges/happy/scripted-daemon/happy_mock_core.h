#pragma once
// The core of the scripted Happy agent daemon: all its state, the router that
// turns each request into an answer, the journal of events with their
// cursors, the open event streams, and the scripted turns a sent message
// plays (happy_mock_scenarios.cpp).
//
//   auto core = HappyMockCore::make(executor, "token", clock);
//   MockResponse answer = co_await core->route("GET", "/v0/bootstrap/desktop", {}, {{"authorization", "Bearer token"}}, "");
//
// An actor: every operation runs on its strand; a turn is a task of its own
// on the strand and interleaves with requests only where it sleeps or waits
// for an answer. Times come from the injected clock (wall time in whole
// milliseconds since 1970; pauses on its monotonic time). Streams buffer
// without bound, so an emit never waits for a reader.
//
// Test code only: never linked by the product.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/happy/scripted-daemon/happy_mock_wire.h"
#include "support/actor.h"
#include "support/async_stream.h"
#include "support/clock.h"

namespace varn::happy::testing {

class HappyMockCore : public support::Actor, public std::enable_shared_from_this<HappyMockCore> {
 public:
  static std::shared_ptr<HappyMockCore> make(const support::Executor& executor, std::string token,
                                             std::shared_ptr<support::Clock> clock);
  HappyMockCore(const support::Executor& executor, std::string token, std::shared_ptr<support::Clock> clock);

  // Answers one request; completes without suspending. Headers are keyed by
  // lower-case names; the query is the decoded query string.
  support::Task<MockResponse> route(std::string method, std::string path, std::map<std::string, std::string> query,
                                    std::map<std::string, std::string> headers, std::string body);

  struct Subscription {
    std::string helloJSON;
    std::vector<MockJournalEvent> replay;
    std::shared_ptr<support::AsyncStream<MockJournalEvent>> stream;  // one reader
  };
  // Registers an event stream: its hello, the journal after `after`, and every
  // later event; no event is both replayed and delivered live.
  support::Task<Subscription> subscribe(std::optional<std::string> after);
  // Appends one event and hands it to the streams opened before it; its cursor.
  support::Task<std::string> emit(std::string type, std::string payloadJSON);
  support::Task<void> applySeed(HappyMockSeedResult seed);
  support::Task<void> seedWorkspace(std::string id, std::string name);
  support::Task<std::size_t> subscriberCount();

  // The one-shot fault flags (the control directory's markers set them).
  support::Task<void> setNextStreamGap();
  support::Task<void> setRejectNextRequest();
  support::Task<void> setNextTurnDeltaDelay(double seconds);

  // For tests: what the core holds.
  support::Task<std::vector<MockJournalEvent>> journal();
  support::Task<std::map<std::string, MockAgentRecord>> agents();

  // The daemon's own words, for tests.
  static std::string configBody();
  static std::string modeBody();

 private:
  friend struct HappyMockTurns;

  MockResponse routeOnStrand(const std::string& method, const std::string& path,
                             const std::map<std::string, std::string>& query,
                             const std::map<std::string, std::string>& headers, const std::string& body);
  MockResponse createAgent(const std::string& body);
  MockResponse currentQuestion(const std::string& agentID);
  MockResponse send(const std::string& agentID, const std::string& body);
  MockResponse answer(const std::string& questionID, const std::string& body);
  std::string bootstrapJSON();
  std::string agentJSON(const MockAgentRecord& agent) const;
  std::string nextCursor();
  std::int64_t nextCounter() { return ++counter_; }
  std::int64_t nowMs() const;
  std::int64_t liveTimeMs() const;
  std::string emitOnStrand(std::string type, std::string payloadJSON);
  support::Task<void> runTurn(std::string agentID, std::string text, std::string messageID);

  struct Subscriber {
    std::optional<std::string> after;
    support::StreamContinuation<MockJournalEvent> continuation;
  };

  const std::string token_;
  const std::shared_ptr<support::Clock> clock_;
  // Strand only:
  std::int64_t counter_ = 0;
  std::vector<MockJournalEvent> journal_;
  std::vector<Subscriber> subscribers_;
  std::map<std::string, MockAgentRecord> agents_;
  std::vector<MockWorkspace> workspaces_;
  std::map<std::string, support::StreamContinuation<std::string>> pendingAnswers_;
  std::set<std::string> aborted_;
  std::map<std::string, std::string> pendingQuestionJSON_;
  bool nextStreamGap_ = false;
  bool rejectNextRequest_ = false;
  double nextTurnDeltaDelaySeconds_ = 0;
  std::int64_t emitFloorMs_ = 0;
  std::optional<std::string> seedFloorCursor_;
};

// The markers in a message's text that choose a turn's plan.
namespace HappyMockScenarios {
// `marker` found where it ends the text or is followed by neither a letter nor a number.
bool hasMarker(std::string_view marker, std::string_view text);
// The number of the first "HAPPY-TURN-<digits>" that counts and reads as a 64-bit integer.
std::optional<std::int64_t> turnIndex(std::string_view text);
// The reply of the turn plan for turn `n`.
std::string turnReply(std::int64_t n);
}  // namespace HappyMockScenarios

}  // namespace varn::happy::testing
