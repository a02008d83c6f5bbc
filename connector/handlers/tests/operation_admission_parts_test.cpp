// Operation admission as the handlers make it over an engine: the stages it
// needs, and a claim of a device the engine does not serve (revoked, or never
// paired through the cloud) dropped without an event or a throw.
#include <gtest/gtest.h>

#include "connector/engine/tests/engine_fakes.h"
#include "connector/handlers/handler_parts.h"
#include "connector/mailbox/tests/admission_fakes.h"
#include "connector/pairing/pairing_book.h"

namespace operation_admission_parts_test {

using namespace varn;
using namespace varn::connector;
using admission_fakes::RecordingActions;
using admission_fakes::RecordingReads;

TEST(OperationAdmissionParts, AdmissionNeedsBothStagesAndDropsDevicesTheEngineDoesNotServe) {
  engine_fakes::Harness h;
  auto actions = std::make_shared<RecordingActions>();
  auto reads = std::make_shared<RecordingReads>();
  EXPECT_THROW(makeHTTPOperationAdmission(h.core(), nullptr, reads), std::invalid_argument);
  EXPECT_THROW(makeHTTPOperationAdmission(h.core(), actions, nullptr), std::invalid_argument);
  const auto admission = makeHTTPOperationAdmission(h.core(), actions, reads);

  OperationClaim claim;
  claim.id = support::Uuid::random();
  claim.device = "relay-device";
  claim.fingerprint = "never paired";
  claim.ciphertext = support::toBytes("sealed");
  // No channel is needed: nothing is opened or published for either.
  h.run(admission->admitHTTPOperation(claim, nullptr, std::make_shared<engine_fakes::FakeCloudTransport>()));
  h.core().service<PairingBook>().revoke(claim.fingerprint);
  h.run(admission->admitHTTPOperation(claim, nullptr, std::make_shared<engine_fakes::FakeCloudTransport>()));
  EXPECT_EQ(actions->count(), 0u);
  EXPECT_TRUE(reads->asks.empty());
}

}  // namespace operation_admission_parts_test
