/*
 * Creates a uniquely named folder that lives as long as its object, files inside it, and a port
 * number whose listener is already gone.
 */
#include "connector/discovery/tests/discovery_test_support.h"

#include <stdlib.h>

#include <boost/asio/ip/tcp.hpp>

#include <fstream>

namespace varn::connector::testing {

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varn-discovery.XXXXXX").string();
  // `mkdtemp` replaces the X's in place, so `pattern` holds the real name only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // The overload taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TemporaryFolder::write(const std::string& relative, const std::string& text) const {
  const auto file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  return file.string();
}

std::uint16_t refusedPort() {
  boost::asio::io_context ioc;
  // Port 0 lets the system choose a free port; the acceptor closes on return.
  boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace varn::connector::testing
