// The keychain prober against a real keyring (run through scripts/with-keyring):
// an item stored by the credential store is found without reading its secret,
// a missing one is not installed.

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "connector/discovery/ecosystem_probing.h"
#include "identity/keychain_credential_store.h"
#include "support/task_handle.h"

namespace varn::connector {
namespace keychain_existence_prober_test {

EcosystemProbeResult run(const EcosystemProbing& prober) {
  boost::asio::io_context ioc;
  std::optional<EcosystemProbeResult> result;
  support::spawn(ioc.get_executor(), [&]() -> support::Task<void> { result = co_await prober.probe(); });
  ioc.run();
  if (!result) throw std::runtime_error("probe did not answer");
  return *result;
}

TEST(KeychainExistenceProberKeyring, FindsStoredItemsOnly) {
  identity::KeychainCredentialStore store("org.varnkiv.test.discovery");
  EXPECT_EQ(run(KeychainExistenceProber("org.varnkiv.test.discovery", "token")), EcosystemProbeResult::notInstalled());
  store.save("token", support::toBytes("secret"));
  EXPECT_EQ(run(KeychainExistenceProber("org.varnkiv.test.discovery", "token")),
            EcosystemProbeResult::installed("keychain org.varnkiv.test.discovery/token", true));
  EXPECT_EQ(run(KeychainExistenceProber("org.varnkiv.test.discovery", "other")), EcosystemProbeResult::notInstalled());
  EXPECT_EQ(run(KeychainExistenceProber("org.varnkiv.test.other", "token")), EcosystemProbeResult::notInstalled());
  // A name the Secret Service cannot carry is a failure, never a find.
  EXPECT_EQ(run(KeychainExistenceProber("org.varnkiv.test.discovery", std::string("tok\0en", 6))),
            EcosystemProbeResult::undetermined("keychain status -50"));
  store.remove("token");
  EXPECT_EQ(run(KeychainExistenceProber("org.varnkiv.test.discovery", "token")), EcosystemProbeResult::notInstalled());
}

}  // namespace keychain_existence_prober_test
}  // namespace varn::connector
