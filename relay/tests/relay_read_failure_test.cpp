// The read failure vocabulary: every kind of error classified, the relay's
// problem header recognised, and the connector's rejection document.

#include "relay/relay_read_failure.h"

#include <gtest/gtest.h>

#include "net/https_session.h"
#include "net/url_transport_error.h"
#include "relay/relay_transport_error.h"
#include "support/json_codec.h"

namespace varn::relay {
namespace relay_read_failure_test {

using D = RelayReadFailureDiagnostic;
using Code = D::Code;
using Origin = D::Origin;
using Phase = D::Phase;
using Reporter = D::Reporter;

template <class E>
D classify(E error, Reporter reporter = Reporter::kiv, std::optional<Phase> phase = std::nullopt,
           bool taskCancelled = false) {
  return D(std::make_exception_ptr(std::move(error)), reporter, phase, taskCancelled);
}

net::URLTransportError url(long code) { return net::URLTransportError::url(code, "x"); }

TEST(RelayReadFailureDiagnostic, ClassifiesEveryKindOfError) {
  struct Case {
    D got;
    D expected;
  };
  const std::vector<Case> cases = {
      {classify(RelayError::status(200)), D(Reporter::kiv, Origin::undetermined, Code::unexpectedHTTPStatus, 200, {})},
      {classify(RelayError::status(501)), D(Reporter::kiv, Origin::undetermined, Code::httpUpstreamFailure, 501, {})},
      {classify(RelayError::status(599)), D(Reporter::kiv, Origin::undetermined, Code::httpUpstreamFailure, 599, {})},
      {classify(RelayError::status(302)), D(Reporter::kiv, Origin::undetermined, Code::unexpectedHTTPStatus, 302, {})},
      {classify(RelayError::status(600)), D(Reporter::kiv, Origin::undetermined, Code::unexpectedHTTPStatus, 600, {})},
      {classify(RelayError(RelayTransportError::deadlineExceeded), Reporter::tolm, Phase::awaitingHeaders),
       D(Reporter::tolm, Origin::tolm, Code::localDeadline, {}, {})},
      {classify(RelayError(RelayTransportError::deadlineExceeded), Reporter::kiv, Phase::operation),
       D(Reporter::kiv, Origin::kiv, Code::operationDeadline, {}, {})},
      {classify(RelayError(RelayTransportError::invalidCiphertext)),
       D(Reporter::kiv, Origin::kiv, Code::invalidCiphertext, {}, {})},
      {classify(url(-1001), Reporter::kiv, Phase::operation),
       D(Reporter::kiv, Origin::undetermined, Code::transportTimeout, {}, -1001)},
      {classify(url(-1001), Reporter::kiv, Phase::receivingBody, true),
       D(Reporter::kiv, Origin::undetermined, Code::bodyProgressTimeout, {}, -1001)},
      {classify(url(-999), Reporter::tolm, std::nullopt, true),
       D(Reporter::tolm, Origin::tolm, Code::taskCancelled, {}, -999)},
      {classify(url(-999)), D(Reporter::kiv, Origin::undetermined, Code::cancelled, {}, -999)},
      {classify(url(-1006)), D(Reporter::kiv, Origin::undetermined, Code::dnsFailed, {}, -1006)},
      {classify(url(-1204)), D(Reporter::kiv, Origin::undetermined, Code::tlsFailed, {}, -1204)},
      {classify(url(-1005)), D(Reporter::kiv, Origin::undetermined, Code::connectionLost, {}, -1005)},
      {classify(url(-1100)), D(Reporter::kiv, Origin::undetermined, Code::urlTransportFailure, {}, -1100)},
      {classify(RelayReadHTTPProblem("consumerNotPolling", "m", 404)),
       D(Reporter::kiv, Origin::relay, Code::consumerNotPolling, 404, {})},
      {classify(RelayReadHTTPProblem("laneUnavailable", "m", 404)),
       D(Reporter::kiv, Origin::relay, Code::httpUnavailable, 404, {})},
      {classify(RelayReadHTTPProblem("pendingLimit", "m", 429)),
       D(Reporter::kiv, Origin::relay, Code::httpCapacityRejected, 429, {})},
      {classify(RelayReadHTTPProblem("pendingLimit", "m", 503)),
       D(Reporter::kiv, Origin::relay, Code::httpServiceUnavailable, 503, {})},
      {classify(RelayReadHTTPProblem("mailboxDeadline", "m", 504)),
       D(Reporter::kiv, Origin::relay, Code::httpGatewayTimeout, 504, {})},
      {classify(RelayReadRejection(RelayReadRejection::Code::staleRead), Reporter::tolm),
       D(Reporter::tolm, Origin::kiv, Code::kivStaleRead, {}, {})},
      {classify(boost::system::system_error(boost::asio::error::operation_aborted)),
       D(Reporter::kiv, Origin::kiv, Code::taskCancelled, {}, {})},
      {classify(support::DecodeError::keyNotFound("x"), Reporter::tolm),
       D(Reporter::tolm, Origin::tolm, Code::decodingFailed, {}, {})},
      {classify(std::runtime_error("x")), D(Reporter::kiv, Origin::undetermined, Code::unclassified, {}, {})},
      {classify(net::URLTransportError("OtherDomain", -1001, "x")),
       D(Reporter::kiv, Origin::undetermined, Code::unclassified, {}, {})},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i << ": " << support::rawValue(cases[i].got.code);
  }
}

TEST(RelayReadFailureDiagnostic, CodesHaveTheirRawValuesAndMessages) {
  EXPECT_EQ(support::allCases<Code>().size(), 38u);
  EXPECT_EQ(support::enumFromRaw<Code>("kivUnavailable"), Code::kivUnavailable);
  EXPECT_EQ(static_cast<int>(Code::kivUnavailable), 30);
  EXPECT_EQ(support::enumFromRaw<Code>(""), std::nullopt);
  EXPECT_EQ(support::enumFromRaw<Code>("KivUnavailable"), std::nullopt);
  EXPECT_EQ(D::messageOf(Code::consumerNotPolling), "The relay has not recently confirmed an active Kiv consumer.");
  for (const Code code : support::allCases<Code>()) EXPECT_FALSE(D::messageOf(code).empty());
  EXPECT_EQ(support::enumFromRaw<Origin>("undetermined"), Origin::undetermined);
  EXPECT_EQ(support::enumFromRaw<Phase>("awaitingFirstBodyByte"), Phase::awaitingFirstBodyByte);
}

TEST(RelayReadHTTPProblem, IsRecognisedOnlyWithItsStatus) {
  const auto problem = [](int status, std::optional<std::string> code) {
    net::HTTPResponseHead head;
    head.status = status;
    if (code) head.headers.add("x-varn-read-error-code", *code);
    return RelayReadHTTPProblem::from(head);
  };
  EXPECT_EQ(
      problem(503, "consumerNotPolling"),
      RelayReadHTTPProblem("consumerNotPolling", "The relay has not recently confirmed an active Kiv consumer.", 503));
  EXPECT_TRUE(problem(404, "consumerNotPolling")->isConsumerNotPolling());
  EXPECT_EQ(problem(429, "pendingLimit")->status(), 429);
  EXPECT_EQ(problem(413, "resultSize")->message(), "The Kiv result body is empty or exceeds its size limit.");
  EXPECT_EQ(problem(503, "laneUnavailable"), std::nullopt);
  EXPECT_EQ(problem(409, "LeaseMismatch"), std::nullopt);
  EXPECT_EQ(problem(409, "somethingElse"), std::nullopt);
  EXPECT_EQ(problem(409, std::nullopt), std::nullopt);
}

TEST(RelayReadRejection, EncodesItsCodeAndReadsOnlyIt) {
  EXPECT_EQ(
      support::encodeJsonText(RelayReadRejection(RelayReadRejection::Code::staleRead)),
      R"({"error":{"code":"kivStaleRead","message":"Kiv rejected the read because its source or revision changed.","origin":"kiv"},"readFailure":"staleRead"})");
  EXPECT_EQ(support::decodeJsonText<RelayReadRejection>(R"({"readFailure":"unavailable"})").readFailure,
            RelayReadRejection::Code::unavailable);
  EXPECT_THROW(support::decodeJsonText<RelayReadRejection>(R"({"readFailure":"busy"})"), support::DecodeError);
  EXPECT_THROW(support::decodeJsonText<RelayReadRejection>(R"({"error":{}})"), support::DecodeError);
}

}  // namespace relay_read_failure_test
}  // namespace varn::relay
