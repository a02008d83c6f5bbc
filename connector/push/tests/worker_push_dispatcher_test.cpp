// The worker push dispatcher against a scripted HTTPS worker on loopback, on
// the manual clock: replies and their outcomes, retries and their waits, the
// replay window, the body and its signature, and what is thrown.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <deque>

#include "connector/push/push_host_signing.h"
#include "connector/push/worker_push_dispatcher.h"
#include "connector/transport/relay_registration.h"
#include "crypto/key_agreement.h"
#include "crypto/signatures.h"
#include "net/https_session.h"
#include "net/testing/https_test_server.h"
#include "support/base64.h"
#include "support/clock.h"
#include "support/json_fwd.h"
#include "support/json_library.h"
#include "support/task_handle.h"

namespace worker_push_dispatcher_test {

using namespace varn;
using namespace varn::connector;
using net::testing::HttpsTestServer;
using net::testing::ScriptedReply;
using net::testing::ServedRequest;

const support::Date kNow = support::Date::fromUnixSeconds(1'800'000'000);

// One dispatcher wired to a loopback server, with every callback recorded. The order of the
// members matters: the server needs `ioc`, the session needs the server's trust, and the
// dispatcher needs the server's origin, the key and the session, so each must be declared after
// what it is built from.
struct Worker {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(kNow);
  std::deque<ScriptedReply> replies;  // answered in order; "sent" once they run out
  HttpsTestServer server{ioc, [this](ServedRequest) -> support::Task<ScriptedReply> {
                           // Once the script is empty the worker answers "sent", so a case that
                           // scripts one retryable reply ends successfully on its second request.
                           if (replies.empty()) {
                             ScriptedReply sent;
                             sent.pieces = {R"({"result":"sent"})"};
                             co_return sent;
                           }
                           ScriptedReply reply = replies.front();
                           replies.pop_front();
                           co_return reply;
                         }};
  SignKeyPair key = RelayRegistration::generateSignKeyPair();
  std::vector<std::string> lines;
  std::vector<PushStaleReason> stale;
  int providerCalls = 0;
  std::shared_ptr<net::HTTPSession> session =
      net::HTTPSession::make(ioc.get_executor(), {.trust = server.trust()});  // its time-outs on real time: only the dispatcher sleeps on the manual clock
  WorkerPushDispatcher dispatcher{
      WorkerPushDispatcher::Config{server.origin() + "/", key.privateKeyJWK, key.publicKeyB64, {10, 30, 120}, 300},
      [this] {
        ++providerCalls;
        return std::string("foreground");
      },
      std::make_shared<HTTPSessionPushTransport>(session),
      [this](PushStaleReason reason) { stale.push_back(reason); },
      [this](const std::string& line) { lines.push_back(line); },
      clock};

  void reply(int status, std::string body) {
    ScriptedReply scripted;
    scripted.status = status;
    scripted.pieces = {std::move(body)};
    replies.push_back(std::move(scripted));
  }

  // Runs one dispatch, moving the clock past each wait as it begins.
  std::exception_ptr dispatch(PushEvent event, std::optional<std::string> appState = std::nullopt,
                              std::vector<double> advances = {}) {
    bool done = false;
    std::exception_ptr error;
    // The coroutine holds references to this function's locals, so the loop below drives it to its
    // end before returning. An exception is kept and returned, letting a caller check that one was
    // thrown; null means the dispatch ended normally.
    support::spawn(ioc.get_executor(), [&]() -> support::Task<void> {
      try {
        co_await dispatcher.dispatch(event, support::toBytes("capability"), appState);
      } catch (...) {
        error = std::current_exception();
      }
      done = true;
    });
    // This deadline is on real time, because the sockets do real I/O and the manual clock moves
    // only when told to. It stops a dispatch that never finishes from hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::size_t next = 0;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      // An `io_context` that has run out of work stays stopped, and polling it would do nothing
      // until it is restarted.
      ioc.restart();
      // Ready handlers run at once. When there are none, the loop waits up to 5 ms for the sockets
      // instead of spinning.
      if (ioc.poll() == 0) ioc.run_one_for(std::chrono::milliseconds(5));
      // The clock moves only once a sleeper is waiting, and one entry is used per wait. Advancing
      // earlier would spend the time before the wait began, and the sleeper would then count from
      // the later moment. A wait with no entry left is never released.
      if (clock->pendingSleepers() > 0 && next < advances.size()) {
        clock->advance(std::chrono::duration_cast<support::Duration>(std::chrono::duration<double>(advances[next++])));
      }
    }
    EXPECT_TRUE(done);
    return error;
  }
};

// The id is in upper case here, while the request body and the signed message are expected to
// carry it in lower case.
PushEvent event(support::Date at = kNow, std::optional<std::string> title = std::nullopt) {
  return PushEvent{"3F2504E0-4F89-41D3-9A0C-0305E82C3301", at, "opencode", "thread-1", PushKind::completed,
                   std::move(title), std::nullopt};
}

std::string outcomeOf(const std::string& line) {
  // "outcome=" is 8 characters long. For "outcome=sent attempts=1", `at` is 0 and the next space
  // is at 12, so 12 - 0 - 8 = 4 characters are taken: "sent". The line must contain "outcome=".
  const auto at = line.find("outcome=");
  return line.substr(at + 8, line.find(' ', at) - at - 8);
}

TEST(WorkerPushDispatcher, RepliesAndTheirOutcomes) {
  const struct {
    int status;
    std::string body;
    std::string outcome;
    std::optional<PushStaleReason> stale;
    std::size_t requests;
  } cases[] = {
      {200, R"({"result":"sent"})", "sent", std::nullopt, 1},
      {200, R"({"result":"duplicate","extra":1})", "duplicate", std::nullopt, 1},
      {200, R"({"result":"token_disabled"})", "token_disabled", PushStaleReason::tokenDisabled, 1},
      {401, R"({"error":{"code":"capability_revoked"}})", "stale_capability_revoked", PushStaleReason::capabilityRevoked, 1},
      {401, R"({"error":{"code":"capability_expired"}})", "stale_capability_expired", PushStaleReason::capabilityExpired, 1},
      {409, R"({"error":{"code":"event_stale"}})", "event_stale", std::nullopt, 1},
      // Retried, then answered "sent" by the second reply.
      {200, R"({"result":"queued"})", "sent", std::nullopt, 2},
      {200, "not json", "sent", std::nullopt, 2},
      {403, R"({"error":{"code":"capability_revoked"}})", "sent", std::nullopt, 2},
      {500, "", "sent", std::nullopt, 2},
  };
  for (const auto& c : cases) {
    Worker w;
    w.reply(c.status, c.body);
    // The single 10 s advance is used only by the cases that retry; the others finish without
    // sleeping.
    EXPECT_EQ(w.dispatch(event(), std::nullopt, {10}), nullptr);
    // A dispatch writes one line in total, not one per attempt, and that line carries the final
    // outcome.
    ASSERT_EQ(w.lines.size(), 1u) << c.body;
    EXPECT_EQ(outcomeOf(w.lines[0]), c.outcome) << c.status << " " << c.body;
    EXPECT_EQ(w.server.requests().size(), c.requests) << c.body;
    EXPECT_EQ(w.stale, c.stale ? std::vector<PushStaleReason>{*c.stale} : std::vector<PushStaleReason>{});
  }
}

TEST(WorkerPushDispatcher, RetriesAfterTenThirtyAndOneHundredTwentySecondsThenGivesUp) {
  Worker w;
  for (int i = 0; i < 4; ++i) w.reply(503, "");
  const support::Instant start = w.clock->monotonicNow();
  EXPECT_EQ(w.dispatch(event(), std::nullopt, {10, 30, 120}), nullptr);
  // One first attempt and three retries make 4 requests. The waits add up to 10 + 30 + 120 = 160 s
  // on the manual clock, which is also where the logged ms=160000 comes from.
  EXPECT_EQ(w.server.requests().size(), 4u);
  EXPECT_EQ(w.clock->monotonicNow() - start, std::chrono::seconds(160));
  ASSERT_EQ(w.lines.size(), 1u);
  EXPECT_NE(w.lines[0].find("outcome=retry_exhausted attempts=4 ms=160000 token_hash="), std::string::npos);
  EXPECT_EQ(w.dispatcher.deliveryCounters(), (PushDeliveryCounters{0, 0, 1, 0}));
  // Every attempt sent the same body.
  for (const ServedRequest& r : w.server.requests()) EXPECT_EQ(r.body, w.server.requests()[0].body);
}

TEST(WorkerPushDispatcher, TheReplayWindowEndsAnEventAtOnceOrBeforeARetry) {
  Worker old;
  // At 3,400 s the event is already older than 3,300 s, so it ends with no request and no wait,
  // but it still writes its line and counts as failed.
  EXPECT_EQ(old.dispatch(event(kNow.addingSeconds(-3400))), nullptr);
  EXPECT_TRUE(old.server.requests().empty());
  EXPECT_NE(old.lines.at(0).find("outcome=abandoned_replay_window attempts=0"), std::string::npos);
  EXPECT_EQ(old.dispatcher.deliveryCounters().failed, 1);

  Worker crossing;
  crossing.reply(500, "");
  crossing.reply(500, "");
  // 3,270 s old: the second wait (30 s) crosses 3,300 s.
  EXPECT_EQ(crossing.dispatch(event(kNow.addingSeconds(-3270)), std::nullopt, {10, 30}), nullptr);
  EXPECT_EQ(crossing.server.requests().size(), 2u);
  EXPECT_NE(crossing.lines.at(0).find("outcome=abandoned_replay_window attempts=2"), std::string::npos);
}

TEST(WorkerPushDispatcher, TheBodyItsKeyOrderAndItsSignature) {
  Worker w;
  // The event time is 1,799,999,999.25, and the body and the signed message both carry it as
  // 1799999999, without the fraction.
  EXPECT_EQ(w.dispatch(event(kNow.addingSeconds(-0.75))), nullptr);
  EXPECT_EQ(w.providerCalls, 1);
  const ServedRequest request = w.server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/push/event");
  EXPECT_EQ(request.headers.find("Content-Type"), std::optional<std::string_view>("application/json"));
  const std::string prefix = R"({"event_id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","occurred_at":1799999999,)"
                             R"("host_id":"opencode","thread_id":"thread-1","kind":"completed","capability":")" +
                             support::base64Encode(support::toBytes("capability")) +
                             R"(","app_state":"foreground","signature":")";
  // The raw text is compared, not parsed JSON, because this pins the order of the keys. The absent
  // title and body are left out of the JSON altogether, whereas the signed message keeps them as
  // empty fields.
  ASSERT_TRUE(request.body.starts_with(prefix)) << request.body;
  const support::Json body = support::parseJson(request.body);
  EXPECT_EQ(body["key_id"], PushHostSigning::keyID(w.key.publicKeyB64));
  // The message is rebuilt from the values as sent, with the lower-case id, whole seconds and the
  // provider's app state. The signature verifies only if the dispatcher signed those same values.
  const std::string message = PushHostSigning::signatureMessage("3f2504e0-4f89-41d3-9a0c-0305e82c3301", 1799999999,
                                                                "opencode", "thread-1", "completed", std::nullopt,
                                                                std::nullopt, "foreground");
  EXPECT_TRUE(crypto::detachedVerify(*support::base64Decode(body["signature"].get<std::string>()),
                                     support::asBytes(message), *support::base64Decode(w.key.publicKeyB64)));
  // The log identifies the capability by the first 8 hex digits of its SHA-256.
  EXPECT_NE(w.lines.at(0).find("token_hash=" + support::hexEncode(crypto::sha256(support::toBytes("capability"))).substr(0, 8)),
            std::string::npos);

  // An app state given by the caller is used as it is; the provider is not asked.
  Worker given;
  EXPECT_EQ(given.dispatch(event(kNow, "Title"), "background"), nullptr);
  EXPECT_EQ(given.providerCalls, 0);
  // A title that is present goes directly before the capability, as the absent body leaves nothing
  // between them.
  EXPECT_NE(given.server.requests().at(0).body.find(R"("title":"Title","capability")"), std::string::npos);
  EXPECT_NE(given.server.requests().at(0).body.find(R"("app_state":"background")"), std::string::npos);
}

TEST(WorkerPushDispatcher, ABadKeyIsThrownAndNothingIsPosted) {
  Worker w;
  // `config()` gives a const view, so the cast is needed to spoil one field after the fixture has
  // built a working dispatcher.
  const_cast<WorkerPushDispatcher::Config&>(w.dispatcher.config()).signingKeyJWK = support::toBytes("{}");
  EXPECT_NE(w.dispatch(event()), nullptr);
  Worker badPublic;
  const_cast<WorkerPushDispatcher::Config&>(badPublic.dispatcher.config()).publicKeyB64 = "not base64";
  EXPECT_NE(badPublic.dispatch(event()), nullptr);
  Worker badTime;
  // A time that is not a number can't be turned into whole seconds, so the dispatch throws before
  // any request.
  EXPECT_NE(badTime.dispatch(event(support::Date{std::numeric_limits<double>::quiet_NaN()})), nullptr);
  // Unlike an abandoned or exhausted event, a thrown one writes no line: the caller learns of it
  // from the exception, and only the fourth counter goes up.
  for (Worker* each : {&w, &badPublic, &badTime}) {
    EXPECT_TRUE(each->server.requests().empty());
    EXPECT_TRUE(each->lines.empty());
    EXPECT_EQ(each->dispatcher.deliveryCounters(), (PushDeliveryCounters{0, 0, 0, 1}));
  }
}

}  // namespace worker_push_dispatcher_test
