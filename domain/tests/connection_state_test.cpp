/*
 * Checks the connection state rules from single transitions up to the plan made for several hosts.
 * The cell tests share one pattern: a handler records what it is told, and the record is compared
 * with the full expected sequence, so a missing, extra or reordered call fails. The error and
 * health tests fix the JSON forms and their round trips. The action tests feed facts about a host
 * into a step, then lists of hosts into a plan built from the same rules.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "domain/connection_action.h"
#include "domain/connection_state.h"
#include "domain/connection_state_cell.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace connection_state_test {

using enum ConnectionState;

// Staying in the same state is allowed for every state. The spelled-out std::pair in each list
// fixes the element type, and the bare braces after it convert to that type.
TEST(ConnectionState, Transitions) {
  for (auto state : support::allCases<ConnectionState>()) EXPECT_TRUE(canTransition(state, state));
  for (auto [from, to] : {std::pair{online, idle}, {connecting, degraded}, {offline, online}, {idle, online},
                          {degraded, connecting}}) {
    EXPECT_FALSE(canTransition(from, to)) << support::rawValue(from) << " to " << support::rawValue(to);
  }
  for (auto [from, to] : {std::pair{degraded, online}, {online, degraded}, {connecting, offline}, {offline, connecting},
                          {idle, connecting}}) {
    EXPECT_TRUE(canTransition(from, to)) << support::rawValue(from) << " to " << support::rawValue(to);
  }
  // Raw names match by exact case: the plain lookup answers with nullopt, while the JSON decoder
  // throws.
  EXPECT_EQ(support::enumFromRaw<ConnectionState>("Online"), std::nullopt);
  EXPECT_THROW(support::decodeJsonText<ConnectionState>(R"("Online")"), support::DecodeError);
}

// The cell tells a new handler the state at once and every stored state after,
// repeats included; a handler may read the cell and replace itself, since it
// runs outside the cell's lock.
TEST(ConnectionStateCell, TellsItsHandlerTheCurrentStateAndEveryChange) {
  ConnectionStateCell cell;
  cell.set(connecting);  // no handler yet: only stored
  // Each pair holds the state passed in and the state read back at that moment. Equal halves prove
  // that the cell stores a state before it tells the handler.
  std::vector<std::pair<ConnectionState, ConnectionState>> heard;  // told, read back
  cell.setHandler([&](ConnectionState state) { heard.emplace_back(state, cell.get()); });
  cell.set(online);
  cell.set(online);
  cell.set(degraded);
  EXPECT_EQ(heard, (std::vector<std::pair<ConnectionState, ConnectionState>>{
                       {connecting, connecting}, {online, online}, {online, online}, {degraded, degraded}}));
  EXPECT_EQ(cell.get(), degraded);

  int replaced = 0;
  // Registration itself calls this handler with degraded, so it counts one and removes itself
  // there; the later offline is stored without a call. The cell must keep the handler before
  // calling it, or the nullptr set inside would be overwritten and the count would reach two.
  cell.setHandler([&](ConnectionState) {
    ++replaced;
    cell.setHandler(nullptr);
  });
  cell.set(offline);
  EXPECT_EQ(replaced, 1);
  EXPECT_FALSE(cell.handler());
  EXPECT_EQ(cell.get(), offline);
}

// A walk reads and stores in one section: the path is computed from the
// state it replaces, the handler hears every step in order, and an empty path
// changes and tells nothing.
TEST(ConnectionStateCell, WalksAPathFromTheStateItReplaces) {
  ConnectionStateCell cell(offline);
  std::vector<ConnectionState> heard;
  cell.setHandler([&](ConnectionState state) { heard.push_back(state); });
  // Registration has already reported offline; clearing it leaves just the steps of the walks.
  heard.clear();
  std::vector<ConnectionState> from;
  // Records the state each walk starts from. The first walk sees offline and takes two steps; the
  // second sees the online left by the first and gets an empty path.
  const auto viaConnecting = [&](ConnectionState at) {
    from.push_back(at);
    return at == online ? std::vector<ConnectionState>{} : std::vector<ConnectionState>{connecting, online};
  };
  EXPECT_EQ(cell.walk(viaConnecting), (std::vector<ConnectionState>{connecting, online}));
  EXPECT_EQ(cell.walk(viaConnecting), std::vector<ConnectionState>{});
  EXPECT_EQ(from, (std::vector<ConnectionState>{offline, online}));
  EXPECT_EQ(heard, (std::vector<ConnectionState>{connecting, online}));
  EXPECT_EQ(cell.get(), online);
}

// The JSON form is an object whose key names the case, with the detail nested below it. An unknown
// extra key such as "x" is ignored, but two known cases at once, or a missing detail where the
// case needs one, are refused.
TEST(TypedHostError, FormsAndErrors) {
  EXPECT_EQ(support::encodeJsonText(TypedHostError::authRejected()), R"({"authRejected":{}})");
  EXPECT_EQ(support::encodeJsonText(TypedHostError::tunnelFailed("ssh: refused")),
            R"({"tunnelFailed":{"detail":"ssh: refused"}})");
  EXPECT_EQ(support::decodeJsonText<TypedHostError>(R"({"wireDrift":{"detail":"v9"},"x":1})"),
            TypedHostError::wireDrift("v9"));
  EXPECT_THROW(support::decodeJsonText<TypedHostError>(R"({"rateLimited":{},"ecoDisabled":{}})"), support::DecodeError);
  EXPECT_THROW(support::decodeJsonText<TypedHostError>(R"({"unreachable":{}})"), support::DecodeError);
  EXPECT_FALSE(TypedHostError::unreachable("a") == TypedHostError::unreachable("b"));
  EXPECT_FALSE(TypedHostError::unreachable("a") == TypedHostError::wireDrift("a"));
  // This case carries no detail, so the text handed to make is dropped and the result equals the
  // plain value.
  EXPECT_EQ(TypedHostError::make(TypedHostErrorCode::rateLimited, "dropped"), TypedHostError::rateLimited());

  try {
    TypedHostError::tunnelFailed("broken pipe").raise();
    // Reached only if raise returns instead of throwing.
    FAIL();
  } catch (const support::Error& error) {
    EXPECT_TRUE(error.is(TypedHostErrorCode::tunnelFailed));
    EXPECT_EQ(TypedHostError::fromError(error), TypedHostError::tunnelFailed("broken pipe"));
  }
  // A support::Error can carry codes of other enums, so the conversion answers with nullopt for a
  // code that is not a host error.
  EXPECT_EQ(TypedHostError::fromError(support::Error(ConnectionState::idle)), std::nullopt);
}

TEST(HostHealth, Json) {
  // Date counts seconds from the start of 2001 in UTC, so 60 is written as one minute past
  // midnight. The two empty fields are left out of the JSON rather than written as null.
  const HostHealth health{online, std::nullopt, std::nullopt, support::Date{60}};
  EXPECT_EQ(support::encodeJsonText(health, {support::DateForm::iso8601}),
            R"({"observedAt":"2001-01-01T00:01:00Z","state":"online"})");
  EXPECT_EQ(support::decodeJsonText<HostHealth>(support::encodeJsonText(health)), health);
  const HostHealth failing{degraded, 40, TypedHostError::ecoDisabled(), support::Date{60}};
  EXPECT_EQ(support::decodeJsonText<HostHealth>(support::encodeJsonText(failing)), failing);
}

TEST(ConnectionAction, Steps) {
  using namespace ConnectionAction;
  // Each row gives one set of facts with the expected step for both intents. Pull reconnects for
  // idle and offline; retry does so for degraded and for an unknown state as well. Either of the
  // first two flags being true, or the last being false, rules a reconnect out: pull then falls
  // back to a plain refresh and retry does nothing.
  struct Case {
    Facts facts;
    Step pull;
    Step retry;
  };
  const Case cases[] = {
      {{offline, true, false, true}, Step::refreshDirectory, Step::none},
      {{idle, false, true, true}, Step::refreshDirectory, Step::none},
      {{online, false, false, true}, Step::refreshDirectory, Step::none},
      {{connecting, false, false, true}, Step::refreshDirectory, Step::none},
      {{degraded, false, false, false}, Step::refreshDirectory, Step::none},
      {{degraded, false, false, true}, Step::refreshDirectory, Step::reconnectThenRefresh},
      {{std::nullopt, false, false, false}, Step::refreshDirectory, Step::none},
      {{std::nullopt, false, false, true}, Step::refreshDirectory, Step::reconnectThenRefresh},
      {{idle, false, false, false}, Step::refreshDirectory, Step::none},
      {{idle, false, false, true}, Step::reconnectThenRefresh, Step::reconnectThenRefresh},
      {{offline, false, false, true}, Step::reconnectThenRefresh, Step::reconnectThenRefresh},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(step(Intent::pull, c.facts), c.pull);
    EXPECT_EQ(step(Intent::retry, c.facts), c.retry);
  }
  EXPECT_FALSE((Facts{idle, false, false, true}) == (Facts{idle, false, true, true}));
  EXPECT_FALSE((Facts{std::nullopt, false, false, true}) == (Facts{idle, false, false, true}));
}

TEST(ConnectionAction, Plans) {
  using namespace ConnectionAction;
  // A pull refreshes even with no hosts, while a retry with nothing to reconnect asks for no
  // refresh at all.
  EXPECT_EQ(plan(Intent::pull, {}), (Plan{{}, true}));
  EXPECT_EQ(plan(Intent::retry, {}), (Plan{{}, false}));
  EXPECT_EQ(plan(Intent::retry, {{"A", {online, false, false, true}}, {"B", {online, false, false, false}}}),
            (Plan{{}, false}));
  // Retry picks the offline and degraded hosts, and pull just the offline ones. Order and repeats
  // are kept, so the doubled "A" is listed twice in both plans.
  const std::vector<Target> hosts{{"A", {offline, false, false, true}},
                                  {"B", {online, false, false, true}},
                                  {"C", {degraded, false, false, true}},
                                  {"A", {offline, false, false, true}}};
  EXPECT_EQ(plan(Intent::retry, hosts), (Plan{{"A", "C", "A"}, true}));
  EXPECT_EQ(plan(Intent::pull, hosts), (Plan{{"A", "A"}, true}));
}

}  // namespace connection_state_test
}  // namespace varn::domain
