// A listener of the message set with canned answers in a process of its own,
// for the tests that cross processes:
//
//   peer_protocol_test_listener RELAY_URL PHONE_ENDPOINT_ID
//
// Prints "ENDPOINT_ID LOOPBACK_ADDRESS" once its relay is online, then serves
// the phone until its standard input closes. The relay's certificate is
// trusted through SSL_CERT_FILE, as the parent sets it.

#include <boost/asio/io_context.hpp>
#include <iostream>
#include <string>
#include <thread>

#include "peer-bindings/peer_client.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-protocol/tests/canned_peer_server.h"

int main(int argc, char** argv) {
  using namespace varn;
  if (argc != 3) {
    std::cerr << "usage: peer_protocol_test_listener RELAY_URL PHONE_ENDPOINT_ID\n";
    return 2;
  }
  try {
    boost::asio::io_context io;
    const support::Bytes secret = peer_bindings::generateIdentity();
    auto server =
        peer_bindings::testing::await(io, peer_protocol::testing::CannedPeerServer::start(secret, argv[1], {argv[2]}));
    const auto addresses = peer_bindings::testing::await(io, server->rpc().addresses());
    std::cout << peer_bindings::endpointIdentity(secret) << " " << peer_bindings::testing::loopbackOf(addresses)
              << std::endl;
    bool inputClosed = false;
    std::thread watcher([&] {
      std::string ignored;
      while (std::getline(std::cin, ignored)) {
      }
      boost::asio::post(io, [&] { inputClosed = true; });
    });
    peer_bindings::testing::runUntil(
        io, [&] { return inputClosed; }, std::chrono::hours(1));
    watcher.join();
    peer_bindings::testing::await(io, server->rpc().close());
    peer_bindings::testing::drain(io);
  } catch (const std::exception& error) {
    std::cerr << "peer_protocol_test_listener: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
