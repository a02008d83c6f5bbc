/*
 * Gives tests a scratch directory that lasts as long as its object, and a relay whose new
 * self-signed certificate is written there and trusted before the server is built.
 */
#include "peer-transport/tests/peer_test_support.h"

#include <stdlib.h>

#include <fstream>

namespace varn::peer_transport::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable string; afterwards it
  // holds the real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "peer-transport-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is dropped instead of throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void trustIdentity(const TempDir& dir, const relay::TlsIdentity& identity) {
  const auto file = dir.path() / "trusted-relay.pem";
  std::ofstream(file) << identity.certificatePem;
  ::setenv("SSL_CERT_FILE", file.c_str(), 1);
}

TestRelay::TestRelay(const TempDir& dir, std::shared_ptr<support::Clock> clock) {
  relay::ServerConfig config;
  config.tls = relay::makeSelfSignedIdentity({"127.0.0.1", "localhost"});
  config.clock = std::move(clock);
  // Must come before the move below, which gives the identity away with the config.
  trustIdentity(dir, config.tls);
  server_ = std::make_unique<relay::RelayServer>(std::move(config));
}

}  // namespace varn::peer_transport::testing
