// The creation source lookup of frame ingress, its missing-source record and the mapping of a
// failed cancel.

#include <gtest/gtest.h>

#include <stdexcept>

#include "connector/engine/tests/engine_fakes.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/ingress_engine.h"
#include "connector/ingress/creation_sources.h"
#include "support/error.h"

namespace creation_sources_test {

using namespace engine_fakes;
using domain::HostCreationCancellationResult;
using domain::ThreadCreationError;

// Only an error that clearly says so counts as unsupported or rejected. A conflict, an unverified
// capability or an unrelated error leaves the outcome of the cancel unknown.
TEST(CancellationFailure, MapsEachCreationErrorAndAnyOtherError) {
  struct Case {
    std::exception_ptr error;
    HostCreationCancellationResult expected;
  };
  // The same message goes into every creation error, so the code alone can account for different
  // results.
  auto creation = [](ThreadCreationError code) { return std::make_exception_ptr(support::Error(code, "x")); };
  // The last two cases differ in kind: one is no support::Error, the other is one but carries a
  // code of another enum, so recognizing the exception class alone is not enough.
  const std::vector<Case> cases = {
      {creation(ThreadCreationError::unsupported), HostCreationCancellationResult::unsupported},
      {creation(ThreadCreationError::invalidSelection), HostCreationCancellationResult::rejected},
      {creation(ThreadCreationError::branchSetupFailed), HostCreationCancellationResult::rejected},
      {creation(ThreadCreationError::withheld), HostCreationCancellationResult::rejected},
      {creation(ThreadCreationError::conflict), HostCreationCancellationResult::unknown},
      {creation(ThreadCreationError::unverifiedCapability), HostCreationCancellationResult::unknown},
      {std::make_exception_ptr(std::runtime_error("other")), HostCreationCancellationResult::unknown},
      {std::make_exception_ptr(support::Error(support::JsonWriteError::invalidValue, "y")),
       HostCreationCancellationResult::unknown},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index stands in for the case because an exception_ptr has nothing readable to print.
    SCOPED_TRACE(i);
    EXPECT_EQ(cancellationFailure(cases[i].error), cases[i].expected);
  }
}

TEST(CreationSource, IsTheRegisteredSourceAndItsAbsenceIsRecorded) {
  Harness h;
  auto source = std::make_shared<IdleCreationSource>();
  h.core().creation().with([&](CreationBox& box) { box.creationRegistrations[Ecosystem::paseo].source = source; });
  const std::unique_ptr<IngressEngine> ingress = ingressEngine(h.core());
  // Compares pointers, so the lookup must return the registered object itself. An ecosystem
  // without a registration yields null and does not throw.
  EXPECT_EQ(ingress->creationSource(Ecosystem::paseo), source);
  EXPECT_EQ(ingress->creationSource(Ecosystem::happy), nullptr);

  const support::Uuid conn = support::Uuid::random();
  // The writer is called directly, without a lookup, so this part checks only the record.
  writeNoCreationSource(h.core(), Ecosystem::herdr, "paneRead", conn);
  auto records = h.log->withEvent("creationUnsupported");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, observability::LogLevel::warning);
  EXPECT_EQ(records[0].category, "relay.data");
  EXPECT_EQ(records[0].message, "no creation source registered for ecosystem herdr; ruled response sent");
  EXPECT_EQ(records[0].corr, conn.text());
  // std::get throws if the field holds another alternative, so this also pins that both fields are
  // written as public values.
  EXPECT_EQ(std::get<observability::PublicValue>(records[0].fields.at("kind")).text, "paneRead");
  EXPECT_EQ(std::get<observability::PublicValue>(records[0].fields.at("eco")).text, "herdr");
}

}  // namespace creation_sources_test
