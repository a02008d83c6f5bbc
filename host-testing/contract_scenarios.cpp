/*
 * Checks a host's behaviour through callbacks that act on it and count what it holds. The
 * scenarios that take a clock perform an action, poll until the expected state appears, then let a
 * settle window pass and count again, so that a late change is caught too. The command scenario
 * judges the submissions directly. A broken expectation throws ContractScenarioFailure, named
 * after the label and the step.
 */
#include "host-testing/contract_scenarios.h"

#include <string_view>

namespace varn::host_testing {

using support::Task;

// The description reads the members, not the moved-from parameters, so `scenario_` and `detail_`
// must be declared before it.
ContractScenarioFailure::ContractScenarioFailure(std::string scenario, std::string detail)
    : scenario_(std::move(scenario)), detail_(std::move(detail)), description_("[" + scenario_ + "] " + detail_) {}

namespace ContractScenarios {

namespace {

// "5.0" for the five-second deadline: whole seconds with one decimal, else
// the shortest form with its fraction.
std::string secondsText(support::Duration duration) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  std::string text = std::to_string(millis / 1000) + ".";
  std::int64_t fraction = millis % 1000;
  if (fraction == 0) return text + "0";
  std::string digits = std::to_string(fraction);
  // Restores the leading zeros: 50 ms gives "50", then "050", and trimming leaves "0.05". The
  // fraction is not zero here, so the trimming stops at a digit.
  digits.insert(0, 3 - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  return text + digits;
}

// Waits until `condition` holds, looking again 20 ms after each miss; fails
// with the step's name once the deadline has passed.
Task<void> waitFor(support::Clock& clock, const std::string& step, const Check& condition) {
  const support::Instant deadline = support::addSaturating(clock.monotonicNow(), kWaitDeadline);
  // The deadline is tested only between checks, so a check that starts in time and holds still
  // passes, however long it took.
  while (clock.monotonicNow() < deadline) {
    const bool holds = co_await condition();
    if (holds) co_return;
    const support::Instant next = support::addSaturating(clock.monotonicNow(), kPollInterval);
    co_await clock.sleepUntil(next);
  }
  throw ContractScenarioFailure(step, "等待超时：条件未在 " + secondsText(kWaitDeadline) + " seconds 内成立");
}

Task<std::int64_t> settledCount(support::Clock& clock, const Count& count) {
  co_await clock.sleep(kSettleWindow);
  co_return co_await count();
}

// The returned check owns its copy of `count`. Its coroutine reads the captures from the check
// object, so callers keep that object in a local until the wait is over.
Check countEquals(const Count& count, std::int64_t expected) {
  return [count, expected]() -> Task<bool> {
    const std::int64_t value = co_await count();
    co_return value == expected;
  };
}

}  // namespace

Task<void> duplicatesAreAbsorbed(support::Clock& clock, std::string label, Action deliver, Count count) {
  co_await deliver();
  // Accepts 1 or more, so a host that doubles the first delivery is reported with its count below
  // instead of as a timeout.
  const Check appeared = [count]() -> Task<bool> {
    const std::int64_t value = co_await count();
    co_return value >= 1;
  };
  co_await waitFor(clock, label + "/去重: 首次投递实体出现", appeared);
  // Sent only after the first delivery is visible, so this one meets an entity that already
  // exists.
  co_await deliver();
  const std::int64_t settled = co_await settledCount(clock, count);
  if (settled != 1) {
    throw ContractScenarioFailure(label + "/去重", "重复投递后计数 " + std::to_string(settled) + "，应为 1");
  }
}

Task<void> outOfOrderArrivalConverges(support::Clock& clock, std::string label, Action outOfOrderDeliver, Count count,
                                      std::int64_t expectedCount) {
  co_await outOfOrderDeliver();
  const Check converged = countEquals(count, expectedCount);
  co_await waitFor(clock, label + "/乱序: 投递后收敛", converged);
  // Reaching the count once is not enough: a host that hits 3 and then adds a late fourth fails
  // here.
  const std::int64_t settled = co_await settledCount(clock, count);
  if (settled != expectedCount) {
    throw ContractScenarioFailure(label + "/乱序", "沉降窗后计数漂移 " + std::to_string(settled) + " ≠ " +
                                                       std::to_string(expectedCount));
  }
}

Task<void> connectionDropRecoversViaResync(support::Clock& clock, std::string label, Action drop, Check offline,
                                           Action reconnect, Count recoveredCount, std::int64_t recoveredExpected) {
  co_await drop();
  // Offline must be seen before reconnecting. Otherwise a drop without effect could pass, because
  // the old count may already equal the expected one.
  co_await waitFor(clock, label + "/断线: 离线", offline);
  co_await reconnect();
  const Check recovered = countEquals(recoveredCount, recoveredExpected);
  co_await waitFor(clock, label + "/断线: 快照恢复", recovered);
  const std::int64_t settled = co_await settledCount(clock, recoveredCount);
  if (settled != recoveredExpected) {
    throw ContractScenarioFailure(label + "/断线", "恢复后计数漂移 " + std::to_string(settled) + " ≠ " +
                                                       std::to_string(recoveredExpected));
  }
}

Task<void> generationResetReconciles(support::Clock& clock, std::string label, Action reset, Count count,
                                     std::int64_t expectedCount) {
  co_await reset();
  const Check converged = countEquals(count, expectedCount);
  co_await waitFor(clock, label + "/换代: 收敛", converged);
  // If the count already matched before the reset, the wait passes at once, and only this later
  // reading can show a change.
  const std::int64_t settled = co_await settledCount(clock, count);
  if (settled != expectedCount) {
    throw ContractScenarioFailure(label + "/换代", "换代后计数 " + std::to_string(settled) + " ≠ " +
                                                       std::to_string(expectedCount));
  }
}

Task<void> commandIdempotencyOrTypedUnsupported(std::string label, bool commandsSupported, Submit submit) {
  const std::string scenario = label + "/幂等";
  if (commandsSupported) {
    const std::int64_t first = co_await submit();
    if (first != 1) {
      throw ContractScenarioFailure(scenario, "首次提交后台账计数 " + std::to_string(first) + "，应为 1");
    }
    // `submit` returns the ledger's count, so a repeat that is recognized leaves it at 1, and 2
    // means it was entered again.
    const std::int64_t second = co_await submit();
    if (second != 1) {
      throw ContractScenarioFailure(scenario,
                                    "重复提交后台账计数 " + std::to_string(second) + "，应为 1（命中台账不下发）");
    }
    co_return;
  }
  bool refused = false;
  try {
    co_await submit();
  } catch (const ContractScenarioFailure&) {
    // Must come before the general handler, which would take a scenario's own failure for the
    // expected refusal.
    throw;
  } catch (const std::exception& error) {
    // A cancelled run proves nothing about the host, so it is not counted as a refusal.
    if (support::isCancellation(error)) throw;
    refused = true;  // a typed refusal of the host's own
  }
  // Thrown outside the try block, so the handlers above cannot catch it.
  if (!refused) throw ContractScenarioFailure(scenario, "无指令面桥的提交必须 typed 拒绝，实际成功");
}

}  // namespace ContractScenarios

}  // namespace varn::host_testing
