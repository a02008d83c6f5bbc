// Records of the per-leg observation: stamps, terminations, native reads,
// metrics and error codes.

#include <gtest/gtest.h>

#include <vector>

#include "connector/transport/relay_connection_observation.h"
#include "net/url_transport_error.h"
#include "pairing/relay_frame.h"
#include "support/error.h"
#include "support/task.h"

namespace varn::connector {
namespace relay_connection_observation_test {

using namespace std::chrono_literals;

// Collects what an observation reports, so tests can compare whole records. `make` gives the
// observation a callback that appends each field map to `records`, and observations made from one
// fixture share that list. The manual clock starts at 1700000000.5 s and moves only when a test
// advances it, which makes elapsed and wall-clock stamps exact. The callback points back at the
// fixture, so the fixture has to outlive its observations.
struct Fixture {
  std::shared_ptr<support::ManualClock> clock =
      std::make_shared<support::ManualClock>(support::Date::fromUnixSeconds(1700000000.5));
  std::vector<ObservationFields> records;
  RelayConnectionObservation make(bool nativeReads = false) {
    return RelayConnectionObservation("default", nativeReads, false,
                                      [this](ObservationFields f) { records.push_back(std::move(f)); }, clock);
  }
};

TEST(RelayConnectionObservation, RecordsCarryStampsThatOverrideOwnFields) {
  Fixture f;
  auto observation = f.make();
  EXPECT_EQ(observation.attempt().size(), 36u);
  // 1999.9 ms, to show that `elapsedMs` is cut to 1999 and not rounded to 2000.
  f.clock->advance(1999900us);
  // `phase` and `lane` collide with the observation's own stamps and lose; `k` has no rival and
  // passes through.
  observation.enterPhase("resume", {{"phase", "mine"}, {"lane", "x"}, {"k", "v"}});
  ASSERT_EQ(f.records.size(), 1u);
  const auto& r = f.records[0];
  // Records carry the first 12 characters of the 36-character attempt id.
  EXPECT_EQ(r.at("attempt"), observation.attempt().substr(0, 12));
  EXPECT_EQ(r.at("attempt").size(), 12u);
  EXPECT_EQ(r.at("lane"), "default");
  EXPECT_EQ(r.at("phase"), "resume");
  EXPECT_EQ(r.at("elapsedMs"), "1999");
  EXPECT_EQ(r.at("k"), "v");
  EXPECT_EQ(observation.phase(), "resume");
}

TEST(RelayConnectionObservation, FirstTerminationWinsAndClosingReportsIt) {
  Fixture f;
  auto observation = f.make();
  // Nothing was noted yet, so the record falls back to `ownerClose`. `lastPhase` names the phase
  // before the close, `phase` the close itself.
  observation.closing();
  EXPECT_EQ(f.records.back().at("firstTermination"), "ownerClose");
  EXPECT_EQ(f.records.back().at("lastPhase"), "created");
  EXPECT_EQ(f.records.back().at("phase"), "localClose");
  observation.nativeCompleted(nullptr, std::nullopt);
  EXPECT_EQ(f.records.back().at("errorCode"), "none");
  // The fallback above was not stored: the first termination is still open, and the deadline noted
  // below can claim it.
  EXPECT_EQ(f.records.back().at("firstTermination"), "none");
  EXPECT_EQ(f.records.back().at("httpStatus"), "0");
  observation.noteTermination("roleHandshakeDeadline");
  // Comes second, so it is ignored and the deadline remains the reported cause.
  observation.noteTermination("transport:x");
  observation.webSocketOpened(101);
  EXPECT_EQ(f.records.back().at("httpStatus"), "101");
  observation.closing();
  EXPECT_EQ(f.records.back().at("firstTermination"), "roleHandshakeDeadline");
  EXPECT_EQ(f.records.back().at("lastPhase"), "webSocketOpened");
}

TEST(RelayConnectionObservation, NativeReadsTraceDataFramesAndHeaderErrors) {
  Fixture f;
  auto quiet = f.make(false);
  // With native reads off, even a frame too short to parse leaves no record.
  quiet.nativeDataReceived(support::Bytes(10, 0));
  EXPECT_TRUE(f.records.empty());

  auto tracing = f.make(true);
  // Ten bytes cannot hold the 22-byte frame header, so the record carries an error instead of
  // header fields.
  tracing.nativeDataReceived(support::Bytes(10, 0));
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(f.records[0].at("frameError"), "tooShort");
  EXPECT_EQ(f.records[0].at("bytes"), "10");
  EXPECT_EQ(f.records[0].at("atUnixMs"), "1700000000500");

  pairing::RelayFrameHeader header;
  header.connID = *support::Uuid::parse("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
  header.seq = 77;
  tracing.nativeDataReceived(pairing::RelayFrame::encode(header, support::Bytes(5, 1)));
  ASSERT_EQ(f.records.size(), 2u);
  // The first 12 characters of the session's UUID text, in upper case.
  EXPECT_EQ(f.records[1].at("conn"), "0A1B2C3D-4E5");
  EXPECT_EQ(f.records[1].at("seq"), "77");
  // Counts the whole frame: 22 header bytes and 5 of payload.
  EXPECT_EQ(f.records[1].at("bytes"), "27");
  header.type = pairing::RelayFrameType::control;
  // A well-formed control frame adds no record, even with tracing on.
  tracing.nativeDataReceived(pairing::RelayFrame::encode(header, {}));
  EXPECT_EQ(f.records.size(), 2u);
}

TEST(RelayConnectionObservation, MetricsReportOnlyKnownSpans) {
  Fixture f;
  auto observation = f.make();
  const support::Instant t0{};
  RelayConnectionObservation::TransactionMetrics reused;
  reused.reused = true;
  reused.requestStart = t0;
  // 12.7 ms is reported as 12: spans are cut to whole milliseconds too.
  reused.responseStart = t0 + 12700us;
  RelayConnectionObservation::TransactionMetrics fresh;
  fresh.domainLookupStart = t0;
  fresh.domainLookupEnd = t0 + 3ms;
  fresh.connectStart = t0 + 3ms;
  fresh.connectEnd = t0 + 10ms;
  // Only the start of the TLS handshake is known, so `tlsMs` is left out rather than reported as
  // zero.
  fresh.secureConnectionStart = t0 + 10ms;
  observation.nativeMetrics({reused, fresh});
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(f.records[0].at("transaction"), "0");
  EXPECT_EQ(f.records[0].at("reused"), "true");
  EXPECT_EQ(f.records[0].at("proxy"), "false");
  EXPECT_EQ(f.records[0].at("requestToResponseMs"), "12");
  EXPECT_EQ(f.records[0].count("dnsMs"), 0u);
  EXPECT_EQ(f.records[1].at("dnsMs"), "3");
  // From 3 ms to 10 ms after `t0`.
  EXPECT_EQ(f.records[1].at("connectMs"), "7");
  EXPECT_EQ(f.records[1].count("tlsMs"), 0u);
  observation.nativeMetrics({});
  EXPECT_EQ(f.records.size(), 2u);
}

TEST(RelayConnectionObservation, ErrorCodesAndRegistrationRefusals) {
  EXPECT_EQ(RelayConnectionObservation::errorCode(support::cancellationError()), "taskCancelled");
  EXPECT_EQ(RelayConnectionObservation::errorCode(
                std::make_exception_ptr(net::URLTransportError::url(net::URLTransportError::networkConnectionLost, "x"))),
            "NSURLError:-1005");
  // Other exceptions are reported by type name, without the `std::` prefix.
  EXPECT_EQ(RelayConnectionObservation::errorCode(std::make_exception_ptr(std::runtime_error("x"))), "runtime_error");

  // Status and reason have to match as a pair. Either reason with the wrong status, or a 401 with
  // no reason, leaves retrying allowed.
  EXPECT_TRUE(RegisterAdmissionClient::stopsRetry(503, "registration_disabled"));
  EXPECT_TRUE(RegisterAdmissionClient::stopsRetry(401, "bad_register_key"));
  EXPECT_FALSE(RegisterAdmissionClient::stopsRetry(503, "bad_register_key"));
  EXPECT_FALSE(RegisterAdmissionClient::stopsRetry(401, std::nullopt));
  EXPECT_FALSE(RegisterAdmissionClient::stopsRetry(500, "registration_disabled"));
}

}  // namespace relay_connection_observation_test
}  // namespace varn::connector
