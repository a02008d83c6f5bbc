// varn-peer-relay: the relay server of this project on one address, for local
// use and for tests that need a relay in a process of its own.
//
//   varn-peer-relay [--listen ADDRESS:PORT] [--identity DIRECTORY]
//
// It listens on 127.0.0.1 (any free port) unless told otherwise, and presents
// the TLS identity in DIRECTORY (certificate.pem and key.pem), making a
// self-signed one for the listening address there when there is none; clients
// trust it through SSL_CERT_FILE=DIRECTORY/certificate.pem. It prints its URL
// on a line of its own and serves until it gets SIGINT or SIGTERM.

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "peer-transport/relay_server.h"
#include "support/error.h"

namespace {

using varn::peer_transport::PacketAddress;
namespace relay = varn::peer_transport::relay;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writePrivate(const std::filesystem::path& path, const std::string& text) {
  const auto temporary = path.string() + ".part";
  {
    std::ofstream out(temporary, std::ios::trunc);
    ::chmod(temporary.c_str(), S_IRUSR | S_IWUSR);
    out << text;
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + temporary);
  }
  std::filesystem::rename(temporary, path);
}

int usage() {
  std::cerr << "usage: varn-peer-relay [--listen ADDRESS:PORT] [--identity DIRECTORY]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  relay::ServerConfig config;
  std::filesystem::path identity = std::filesystem::current_path();
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (option == "--listen") {
      const auto address = PacketAddress::parse(value);
      if (!address) return usage();
      config.listen = *address;
    } else if (option == "--identity") {
      identity = value;
    } else {
      return usage();
    }
  }
  try {
    std::filesystem::create_directories(identity);
    const auto certificate = identity / "certificate.pem";
    const auto key = identity / "key.pem";
    if (std::filesystem::exists(certificate) && std::filesystem::exists(key)) {
      config.tls = {readFile(certificate), readFile(key)};
    } else {
      PacketAddress named = config.listen;
      named.port = 0;
      std::string host = named.text();
      host = host.substr(0, host.rfind(':'));
      if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
      config.tls = relay::makeSelfSignedIdentity({host, "localhost"});
      writePrivate(key, config.tls.privateKeyPem);
      writePrivate(certificate, config.tls.certificatePem);
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's thread inherits the mask

    relay::RelayServer server(config);
    std::cout << server.url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  } catch (const std::exception& error) {
    std::cerr << "varn-peer-relay: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
