#pragma once
// A private sshd for the SSH tests: Debian's /usr/sbin/sshd on a free
// loopback port, with its own Ed25519 host key, configuration, pid file and
// authorized keys in a temporary folder (never the system's sshd or its
// keys). Key login works for every user whose key `authorize` adds; password
// login for the test user that `passwordUser` makes (a system account with a
// fresh random password; making it needs root). The server dies with the
// test (the kernel's parent-death signal) and with this object.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace varn::ssh::testing {

struct ProgramResult {
  int status = -1;
  std::string output;  // standard output and error
};
// Runs a program to its end (no shell), its input from `input`.
ProgramResult runProgram(const std::vector<std::string>& arguments, const std::string& input = {});

class PrivateSshd {
 public:
  PrivateSshd();
  ~PrivateSshd();
  PrivateSshd(const PrivateSshd&) = delete;
  PrivateSshd& operator=(const PrivateSshd&) = delete;

  // Starts the server; false (with `log()` saying why) when it does not
  // listen within 30 s.
  bool start();
  void stop();
  // A new host key; the server is restarted on the same port.
  bool changeHostKey();

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::string log() const;
  // The host key's public line and its SHA-256 fingerprint as ssh-keygen
  // shows it.
  std::string hostPublicKey() const;
  std::string hostFingerprint() const;
  // Lets the holder of `publicLine` log in.
  void authorize(const std::string& publicLine);
  // Adds a line to the server's configuration (before `start`).
  void configure(const std::string& line);
  // Kills (SIGKILL) every process the server runs for its connections, as a
  // crash of the far side ends them; the server keeps listening. Answers
  // how many it killed.
  int dropConnections();
  // The user the tests log in as with keys (the current one).
  static std::string currentUser();
  // A system user with a fresh password; none (and `why`) without root.
  static std::optional<std::pair<std::string, std::string>> passwordUser(std::string& why);

 private:
  bool writeHostKey();
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  int outputFD_ = -1;
  std::string output_;
};

}  // namespace varn::ssh::testing
