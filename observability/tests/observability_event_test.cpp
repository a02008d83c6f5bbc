/*
 * Checks how an event becomes a log record, how the default center hands it to its taps, and how
 * usage and relay events are turned into fields and read back as a payload. A fixed sample date
 * lets whole records be compared by equality. The relay tests work on two levels: whole events
 * first, then the property filter, which takes text or integers and answers with a full set or
 * none. The center test replaces the process-wide store and center, so its steps depend on their
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "observability/log_store.h"
#include "observability/observability_event.h"
#include "observability/tests/test_support.h"
#include "support/json_codec.h"

namespace varn::observability {
namespace observability_event_test {

using namespace std::chrono_literals;
using testing::sampleDate;
using Kind = ObservabilityEvent::Kind;

// Fixes the category and date and leaves corr empty, so a case states only what it varies.
ObservabilityEvent event(Kind kind, LogFields fields = {}, std::optional<double> duration = std::nullopt) {
  return ObservabilityEvent{kind, "bridge.paseo", sampleDate(), duration, std::nullopt, std::move(fields)};
}

// The kind settles the level, except for hostConnection, which is info until its fields hold an
// "error" key. Whether that value is public or private makes no difference, so hiding the text
// does not lower the level.
TEST(TolmLogTap, LevelFollowsTheKind) {
  struct Case {
    ObservabilityEvent event;
    LogLevel level;
  } cases[] = {
      {event(Kind::appLifecycle), LogLevel::info},
      {event(Kind::productUsage), LogLevel::info},
      {event(Kind::hostConnection, {{"host", public_("mac")}}), LogLevel::info},
      {event(Kind::hostConnection, {{"error", private_("refused")}}), LogLevel::error},
      {event(Kind::hostConnection, {{"error", public_("refused")}}), LogLevel::error},
      {event(Kind::bridgeError), LogLevel::error},
      {event(Kind::syncIssue), LogLevel::warning},
      {event(Kind::queueDispatchFailure), LogLevel::error},
  };
  for (const Case& c : cases) EXPECT_EQ(TolmLogTap::level(c.event), c.level) << support::rawValue(c.event.kind);
}

TEST(TolmLogTap, RecordCarriesKindAsMessageAndEventAndRoundsTheDuration) {
  ObservabilityEvent bridge = event(Kind::bridgeError, {{"code", public_("E1")}});
  bridge.corr = "agent-1";
  const LogRecord r = TolmLogTap::record(bridge);
  // The expected record is filled by position: the kind's raw value is both the fourth member,
  // message, and the sixth, event, with corr between them.
  EXPECT_EQ(r, (LogRecord{sampleDate(), LogLevel::error, "bridge.paseo", "bridgeError", "agent-1", "bridgeError",
                          std::nullopt, {{"code", public_("E1")}}}));

  // Seconds become whole milliseconds with halves going away from zero: 0.0625 s is 62.5 ms and
  // gives 63, -0.0625 gives -63, and 0.0624 is 62.4 and gives 62. NaN and 1e300 have no int64
  // value, so the duration is absent, not zero or clamped.
  const double nan = std::nan("");
  struct Case {
    std::optional<double> seconds;
    std::optional<std::int64_t> durationMs;
  } cases[] = {{0.0625, 63},  {0.0624, 62},     {-0.0625, -63},  {0.0, 0},
               {std::nullopt, std::nullopt}, {nan, std::nullopt}, {1e300, std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(TolmLogTap::record(event(Kind::appLifecycle, {}, c.seconds)).durationMs, c.durationMs);
  }
}

TEST(ObservabilityCenter, RecordsThroughTheDefaultCentersTapsInOrder) {
  // The initial center writes through the log tap to the default store.
  auto memory = std::make_shared<MemoryLogSink>(4);
  // The store has to be in place before the event is recorded. This half also has to come before
  // the center is replaced further down, because from then on events go to the recorders.
  LogStore::setDefault(std::make_shared<LogStore>(std::vector<std::shared_ptr<LogSink>>{memory}, LogLevel::info));
  ObservabilityCenter::record(event(Kind::syncIssue));
  // The snapshot is read without a flush, so the record has to be in the sink by the time record()
  // returns.
  ASSERT_EQ(memory->snapshot().size(), 1u);
  EXPECT_EQ(memory->snapshot()[0],
            R"({"ts":"2026-09-10T05:19:09.223Z","level":"warning","category":"bridge.paseo","message":"syncIssue",)"
            R"("event":"syncIssue"})");

  // Both recorders append to one shared vector, so the result shows the order between the taps and
  // that each ran once.
  struct Recorder final : EventTap {
    std::vector<std::string>* seen;
    std::string name;
    Recorder(std::vector<std::string>* s, std::string n) : seen(s), name(std::move(n)) {}
    void handle(const ObservabilityEvent& e) override { seen->push_back(name + ":" + std::string(support::rawValue(e.kind))); }
  };
  std::vector<std::string> seen;
  ObservabilityCenter::setDefault(std::make_shared<ObservabilityCenter>(std::vector<std::shared_ptr<EventTap>>{
      std::make_shared<Recorder>(&seen, "a"), std::make_shared<Recorder>(&seen, "b")}));
  ObservabilityCenter::record(event(Kind::bridgeError));
  EXPECT_EQ(seen, (std::vector<std::string>{"a:bridgeError", "b:bridgeError"}));
}

TEST(ProductUsage, EventsCarryPublicRawValues) {
  const auto failed = ObservabilityEvent::productUsage(ProductUsageEvent::pairingFailed, ReleaseChannel::appStore,
                                                       PairingFailureReason::connectFailed, sampleDate());
  EXPECT_EQ(failed, (ObservabilityEvent{Kind::productUsage,
                                        "product.usage",
                                        sampleDate(),
                                        std::nullopt,
                                        std::nullopt,
                                        {{"name", public_("pairing_failed")},
                                         {"release_channel", public_("app_store")},
                                         {"failure_reason", public_("connect_failed")}}}));
  const auto payload = failed.productUsagePayload();
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->failureReason, PairingFailureReason::connectFailed);
  // The event name stays out of properties().
  EXPECT_EQ(payload->properties(), (std::map<std::string, std::string>{{"release_channel", "app_store"},
                                                                        {"failure_reason", "connect_failed"}}));

  // A private failure reason is not read back.
  ObservabilityEvent hidden = failed;
  // Losing the optional reason costs just that field and the payload still comes back, whereas an
  // unreadable name, as below, costs the whole payload.
  hidden.fields["failure_reason"] = private_("connect_failed");
  EXPECT_EQ(hidden.productUsagePayload()->failureReason, std::nullopt);

  // Not a product-usage event, or an unknown name or channel: no payload.
  ObservabilityEvent other = failed;
  other.kind = Kind::appLifecycle;
  EXPECT_FALSE(other.productUsagePayload());
  ObservabilityEvent unknown = failed;
  unknown.fields["name"] = public_("app_closed");
  EXPECT_FALSE(unknown.productUsagePayload());
  ObservabilityEvent privateName = failed;
  // The text is a known name, so being private is alone enough to make the payload absent.
  privateName.fields["name"] = private_("pairing_failed");
  EXPECT_FALSE(privateName.productUsagePayload());
}

// Without a result the event is a started one with four fields; with a result it is a finished one
// that also has outcome, stage and times.
TEST(ProductUsage, RelayOperationEventsClampElapsedMilliseconds) {
  const auto started = ObservabilityEvent::relayOperation(RelayOperationMetric::sendMessage, ReleaseChannel::debug,
                                                          "1.2.3", std::nullopt, sampleDate());
  EXPECT_EQ(started.fields, (LogFields{{"name", public_("relay_operation_started")},
                                       {"release_channel", public_("debug")},
                                       {"operation", public_("send_message")},
                                       {"app_version", public_("1.2.3")}}));

  // Elapsed time is held between 0 and 86400000 ms, which is 24 hours: 90000 s would be 90000000
  // ms and is cut to the limit, and -5 s becomes 0. Fractions are dropped, so 1999.9 ms gives
  // 1999, unlike the rounding in the log record.
  struct Case {
    std::chrono::nanoseconds elapsed;
    std::string elapsedMs;
  } cases[] = {{90'000s, "86400000"}, {-5s, "0"}, {1'999'900'000ns, "1999"}, {0ns, "0"}};
  for (const Case& c : cases) {
    const auto finished = ObservabilityEvent::relayOperation(
        RelayOperationMetric::createThread, ReleaseChannel::sandbox, "4",
        RelayOperationResult{RelayOperationOutcome::recovered, RelayOperationStage::result, c.elapsed, 250ms},
        sampleDate());
    EXPECT_EQ(finished.fields.at("elapsed_ms"), public_(c.elapsedMs));
    EXPECT_EQ(finished.fields.at("recovery_ms"), public_("250"));
    EXPECT_EQ(finished.fields.at("name"), public_("relay_operation_finished"));
    EXPECT_EQ(finished.fields.at("outcome"), public_("recovered"));
    EXPECT_EQ(finished.fields.at("stage"), public_("result"));
  }

  // The payload reads the fields back through the gate, integers as text.
  const auto finished = ObservabilityEvent::relayOperation(
      RelayOperationMetric::createThread, ReleaseChannel::sandbox, "4",
      RelayOperationResult{RelayOperationOutcome::succeeded, RelayOperationStage::receipt, 1500ms, std::nullopt},
      sampleDate());
  const auto payload = finished.productUsagePayload();
  ASSERT_TRUE(payload);
  // relayFields leaves out the name and the channel, and with no recovery time given there is no
  // recovery_ms key.
  EXPECT_EQ(payload->relayFields, (std::map<std::string, std::string>{{"operation", "create_thread"},
                                                                       {"app_version", "4"},
                                                                       {"outcome", "succeeded"},
                                                                       {"stage", "receipt"},
                                                                       {"elapsed_ms", "1500"}}));
  // providerProperties() adds the channel and has elapsed_ms as an integer, where relayFields has
  // text.
  EXPECT_EQ(payload->providerProperties(), (PropertyMap{{"release_channel", "sandbox"},
                                                        {"operation", "create_thread"},
                                                        {"app_version", "4"},
                                                        {"outcome", "succeeded"},
                                                        {"stage", "receipt"},
                                                        {"elapsed_ms", std::int64_t{1500}}}));

  // A malformed version makes the whole payload absent.
  const auto malformed = ObservabilityEvent::relayOperation(RelayOperationMetric::createThread,
                                                            ReleaseChannel::sandbox, "1.2-beta", std::nullopt);
  // Building the event does not refuse the version; the refusal comes when the payload is read.
  EXPECT_FALSE(malformed.productUsagePayload());
}

// Gives a finished set that lacks only recovery_ms, with elapsed_ms 1200 as text. Entries of extra
// replace or add to it, so a case can override a default such as outcome.
PropertyMap finishedValues(PropertyMap extra) {
  PropertyMap values{{"operation", "send_message"}, {"app_version", "1.2"}, {"outcome", "recovered"},
                     {"stage", "result"},           {"elapsed_ms", "1200"}};
  for (auto& [key, value] : extra) values[key] = value;
  return values;
}

TEST(RelayOperationProperties, AllowedKeepsOnlyWellFormedProperties) {
  using P = RelayOperationProperties;
  const auto finished = ProductUsageEvent::relayOperationFinished;
  EXPECT_FALSE(P::allowed(finished, finishedValues({})));  // recovered needs a recovery time
  // A recovery of 300 fits within the elapsed 1200. Both come out as integers, although elapsed_ms
  // went in as text.
  EXPECT_EQ(P::allowed(finished, finishedValues({{"recovery_ms", std::int64_t{300}}})),
            (PropertyMap{{"operation", "send_message"},
                         {"app_version", "1.2"},
                         {"outcome", "recovered"},
                         {"stage", "result"},
                         {"elapsed_ms", std::int64_t{1200}},
                         {"recovery_ms", std::int64_t{300}}}));
  // 1500 is a valid number of milliseconds but longer than the elapsed 1200, so the whole set is
  // refused.
  EXPECT_FALSE(P::allowed(finished, finishedValues({{"recovery_ms", "1500"}})));
  // A success does not need recovery_ms, but if the key is present it must parse; a bad value is
  // not just dropped.
  EXPECT_FALSE(P::allowed(finished, finishedValues({{"outcome", "succeeded"}, {"recovery_ms", "x"}})));
  EXPECT_TRUE(P::allowed(finished, finishedValues({{"outcome", "succeeded"}})));
  EXPECT_FALSE(P::allowed(finished, finishedValues({{"stage", "done"}})));
  EXPECT_FALSE(P::allowed(finished, finishedValues({{"operation", std::int64_t{1}}})));

  // Started keeps two keys whatever else is given.
  EXPECT_EQ(P::allowed(ProductUsageEvent::relayOperationStarted, finishedValues({{"other", "x"}})),
            (PropertyMap{{"operation", "send_message"}, {"app_version", "1.2"}}));
  // Walks all declared names, so a newly added one has to be refused too unless it is excepted
  // here.
  for (const auto name : support::allCases<ProductUsageEvent>()) {
    if (name == ProductUsageEvent::relayOperationStarted || name == finished) continue;
    EXPECT_FALSE(P::allowed(name, finishedValues({{"recovery_ms", "1"}}))) << support::rawValue(name);
  }
  EXPECT_FALSE(P::allowed(finished, {}));
}

TEST(RelayOperationProperties, AppVersionsAndMilliseconds) {
  using P = RelayOperationProperties;
  // A version is groups of digits joined by single dots, 64 characters at most.
  for (const std::string& good : std::vector<std::string>{"1", "1.2", "10.20.30", std::string(64, '7')}) {
    EXPECT_TRUE(P::isValidAppVersion(good)) << good;
  }
  for (const std::string& bad : std::vector<std::string>{"1..2", "1.2-beta", "v1.2", "", "1.", ".1", "1.2\n", std::string(65, '7')}) {
    EXPECT_FALSE(P::isValidAppVersion(bad)) << bad;
  }

  // The range is 0 to 86400000 with both ends included. Text must be a number from its first to
  // its last character: a leading plus is taken, spaces and units are not. The long run of nines
  // does not fit int64 and is refused, not wrapped.
  struct Case {
    PropertyValue value;
    std::optional<std::int64_t> millis;
  } cases[] = {
      {"86400000", 86'400'000}, {"+5", 5},          {"0", 0},
      {std::int64_t{42}, 42},   {"86400001", std::nullopt}, {"-1", std::nullopt},
      {" 5", std::nullopt},     {"5ms", std::nullopt},      {"", std::nullopt},
      {"+", std::nullopt},      {"99999999999999999999", std::nullopt},
      {std::int64_t{-1}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(P::milliseconds(c.value), c.millis);
}

TEST(ObservabilityVocabulary, RawValues) {
  EXPECT_EQ(ObservabilityCategory::appLifecycle, "app.lifecycle");
  EXPECT_EQ(ObservabilityCategory::semanticProbe, "semantic.probe");
  EXPECT_EQ(support::rawValue(ProductUsageEvent::needsQueueViewed), "needs_queue_viewed");
  // This count has to change whenever a product event is added or removed.
  EXPECT_EQ(support::allCases<ProductUsageEvent>().size(), 8u);
  EXPECT_EQ(support::enumFromRaw<ReleaseChannel>("app_store"), ReleaseChannel::appStore);
  // Lookup goes by the raw value, which for a channel is snake_case, so the enumerator's own
  // spelling finds nothing.
  EXPECT_EQ(support::enumFromRaw<ReleaseChannel>("appStore"), std::nullopt);
  EXPECT_EQ(support::allCases<PairingFailureReason>().front(), PairingFailureReason::codeInvalid);
  EXPECT_EQ(support::rawValue(RelayOperationOutcome::unconfirmed), "unconfirmed");
  EXPECT_EQ(support::rawValue(Kind::queueDispatchFailure), "queueDispatchFailure");
}

}  // namespace observability_event_test
}  // namespace varn::observability
