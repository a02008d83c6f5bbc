// The first-use check against the real library: the order in which it asks,
// what it registers, what a mismatch does, and that the very first binding
// operation of a process runs it.

#include "peer-bindings/contract.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "observability/log_store.h"
#include "peer-bindings/library_object.h"
#include "peer-bindings/peer_client.h"
#include "peer-bindings/peer_connection.h"

namespace varn::peer_bindings {
namespace contract_test {

// The library's own answers, counted.
int versionAsks = 0;
// One counter for each contract operation, at the operation's own index. These counters and
// versionAsks are globals, so run() sets them back to zero before it starts a check.
std::array<int, kContractOperationCount> checksumAsks{};

std::uint32_t countedVersion() {
  ++versionAsks;
  return linkedLibraryContract().version();
}

// A checksum function takes no argument and so cannot be told which operation it stands for. The
// index is therefore a template parameter, and each instantiation counts in its own slot before it
// forwards to the linked library's function at the same index.
template <std::size_t I>
std::uint16_t countedChecksum() {
  ++checksumAsks[I];
  return linkedLibraryContract().checksums[I]();
}

template <std::size_t... I>
LibraryContract countedContract(std::index_sequence<I...>) {
  return LibraryContract{&countedVersion, {&countedChecksum<I>...}};
}

struct Asked {
  ContractCheck check;
  int checksums = 0;
  int registrations = 0;
};

// Runs one check against the counting table and adds up what it asked. The version must be read
// exactly once whatever the outcome, so that is expected here for all callers.
Asked run(const ContractValues& expected) {
  versionAsks = 0;
  checksumAsks.fill(0);
  Asked asked;
  asked.check = checkContract(expected, countedContract(std::make_index_sequence<kContractOperationCount>{}),
                              [&] { ++asked.registrations; });
  for (int n : checksumAsks) asked.checksums += n;
  EXPECT_EQ(versionAsks, 1);
  return asked;
}

TEST(ContractCheck, AsksTheVersionFirstThenEachChecksumUpToTheFirstDifference) {
  ContractValues otherVersion = builtContract();
  // Only the version is off and the checksums still agree, so a count of zero shows that the check
  // stopped before reading any of them.
  otherVersion.version += 1;
  const Asked versionMismatch = run(otherVersion);
  EXPECT_EQ(versionMismatch.check.result, InitializationResult::contractVersionMismatch);
  EXPECT_EQ(versionMismatch.checksums, 0);
  EXPECT_EQ(versionMismatch.registrations, 0);

  ContractValues firstDiffers = builtContract();
  // Flipping the lowest bit changes the checksum whatever its value, so operation 0 is sure to
  // differ and the check must stop after one read.
  firstDiffers.checksums[0] ^= 1;
  const Asked first = run(firstDiffers);
  EXPECT_EQ(first.check.result, InitializationResult::checksumMismatch);
  EXPECT_EQ(first.check.mismatchedOperation, 0u);
  EXPECT_EQ(contractOperationNames()[0], "endpointIdentity");
  EXPECT_EQ(first.checksums, 1);
  EXPECT_EQ(first.registrations, 0);

  ContractValues lastDiffers = builtContract();
  // With the difference in the last slot all 30 checksums are read, and the handlers must still
  // not be registered.
  lastDiffers.checksums[kContractOperationCount - 1] ^= 1;
  const Asked last = run(lastDiffers);
  EXPECT_EQ(last.check.mismatchedOperation, kContractOperationCount - 1);
  EXPECT_EQ(last.checksums, 30);
  EXPECT_EQ(last.registrations, 0);

  // Same 30 reads as in the case before, but now the registration callback runs, and runs once.
  const Asked agreed = run(builtContract());
  EXPECT_EQ(agreed.check.result, InitializationResult::ready);
  EXPECT_EQ(agreed.checksums, 30);
  EXPECT_EQ(agreed.registrations, 1);
}

TEST(ContractCheck, AMismatchIsATypedErrorAndALogRecordNeverAnAbort) {
  // The mismatch is logged through the process-wide default store, so a store with a memory sink
  // is put there to read the records back.
  auto sink = std::make_shared<observability::MemoryLogSink>(10);
  observability::LogStore::setDefault(std::make_shared<observability::LogStore>(
      std::vector<std::shared_ptr<observability::LogSink>>{sink}, observability::LogLevel::debug));
  const std::pair<ContractCheck, BindingInternalError> cases[] = {
      {{InitializationResult::contractVersionMismatch, std::nullopt}, BindingInternalError::contractVersionMismatch},
      {{InitializationResult::checksumMismatch, 0}, BindingInternalError::checksumMismatch},
  };
  for (const auto& [check, expected] : cases) {
    try {
      raiseUnlessReady(check);
      ADD_FAILURE() << "no failure";
    } catch (const support::Error& error) {
      EXPECT_EQ(error.as<BindingInternalError>(), expected);
      EXPECT_NE(std::string(error.what()).find("rebuild"), std::string::npos) << error.what();
    }
  }
  // One record for each case, in the order of the table, so lines[1] belongs to the checksum
  // mismatch. Its operation index 0 must appear as the name endpointIdentity.
  const auto lines = sink->snapshot();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("checksumMismatch"), std::string::npos);
  EXPECT_NE(lines[1].find("endpointIdentity"), std::string::npos);
  EXPECT_NO_THROW(raiseUnlessReady({InitializationResult::ready, std::nullopt}));
}

// Each of these runs in a fresh process (a death test re-executes the test
// program), where no binding operation has run yet.
class FirstUse : public ::testing::Test {
 protected:
  // The "fast" style forks the running process, and the child would inherit a contract check that
  // an earlier test had already run.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The exit code tells what went wrong in the child: 2 when the contract was already checked at the
// start, 3 when the call did not leave it ready or the secret was not 32 bytes long.
TEST_F(FirstUse, AFreeFunctionRunsTheCheckBeforeCallingTheLibrary) {
  EXPECT_EXIT(
      {
        if (contractChecked()) _exit(2);
        const auto secret = generateIdentity();
        const bool ready = contractChecked() && initializationResult().result == InitializationResult::ready;
        _exit(ready && secret.size() == 32 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// The inner braces end the object's life before contractChecked() is asked again, so its release
// has run by then.
TEST_F(FirstUse, AReleaseRunsTheCheckToo) {
  EXPECT_EXIT(
      {
        if (contractChecked()) _exit(2);
        { PeerConnection stale(unsafeFromHandle, 0x7FFF'FFFF'FFFF'FFFEull); }
        _exit(contractChecked() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LibraryObject, OneWithoutAHandleCallsNothingWhenDestroyed) {
  {
    // The destructor runs at the closing brace with handle 0. Cloning such an object must throw
    // referenceFailed and not yield a second empty one.
    PeerConnection substitute(noHandle);
    EXPECT_EQ(substitute.handle(), 0u);
    try {
      (void)substitute.cloneHandle();
      ADD_FAILURE() << "cloned nothing";
    } catch (const support::Error& error) {
      EXPECT_EQ(error.as<BindingInternalError>(), BindingInternalError::referenceFailed);
    }
  }
  SUCCEED();
}

}  // namespace contract_test
}  // namespace varn::peer_bindings
