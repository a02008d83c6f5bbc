// Operation admission as the handlers make it over an engine: what its face
// reads of the engine, the stages it needs, and a claim of a device the engine does not serve (revoked, or never
// paired through the cloud) dropped without an event or a throw.
#include <gtest/gtest.h>

#include "connector/engine/tests/engine_fakes.h"
#include "connector/engine/engine_setters.h"
#include "connector/handlers/handler_parts.h"
#include "connector/handlers/operation_admission_faces.h"
#include "connector/keys/org_state_store.h"
#include "connector/lane/core/lane_read_budget.h"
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
  const auto uploads = h.actionTasks.at(1);
  EXPECT_THROW(makeHTTPOperationAdmission(h.core(), h.slots, nullptr, reads, uploads), std::invalid_argument);
  EXPECT_THROW(makeHTTPOperationAdmission(h.core(), h.slots, actions, nullptr, uploads), std::invalid_argument);
  const auto admission = makeHTTPOperationAdmission(h.core(), h.slots, actions, reads, uploads);

  OperationClaim claim;
  claim.id = support::Uuid::random();
  claim.device = "relay-device";
  claim.fingerprint = "never paired";
  claim.ciphertext = support::toBytes("sealed");
  // No channel is needed: nothing is opened or published for either.
  h.run(admission->admitHTTPOperation(claim, nullptr, std::make_shared<engine_fakes::FakeCloudTransport>()));
  h.slots.pairing->revoke(claim.fingerprint);
  h.run(admission->admitHTTPOperation(claim, nullptr, std::make_shared<engine_fakes::FakeCloudTransport>()));
  EXPECT_EQ(actions->count(), 0u);
  EXPECT_TRUE(reads->asks.empty());
}

TEST(OperationAdmissionParts, TheFaceReadsTheEnginesAuthorizationBudgetRegistryAndOrganisationState) {
  engine_fakes::Harness h;
  const auto face = operationAdmissionEngine(h.core(), h.slots, h.actionTasks.at(1));
  EXPECT_EQ(face->gitOperations(), h.core().laneReads().gitOperations());
  EXPECT_EQ(face->gitReadBudget(), std::nullopt);
  pairing::ReadBudgetSnapshot budget;
  budget.git = 300000;
  h.slots.readBudget->replace(budget);
  EXPECT_EQ(face->gitReadBudget(), 300000u);

  const auto authorized = face->readAuthorization("phone");
  EXPECT_TRUE(authorized());
  h.slots.pairing->revoke("phone");
  EXPECT_FALSE(authorized());

  EXPECT_EQ(face->orgStatePage("companion:dev", "dev", std::nullopt, 128), std::nullopt);
  const auto folder = std::filesystem::temp_directory_path() / ("org-" + support::Uuid::random().text());
  auto store = std::make_shared<OrgStateStore>(folder.string());
  const OrgStateEntry entry{{"companion:dev", "agent"}, true, 5, "dev"};
  store->set(entry);
  h.core().setters().setOrgStateStore(store);
  EXPECT_EQ(face->orgStatePage("companion:dev", "dev", std::nullopt, 128), (std::vector<OrgStateEntry>{entry}));
  std::filesystem::remove_all(folder);
}

}  // namespace operation_admission_parts_test
