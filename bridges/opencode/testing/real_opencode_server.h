#pragma once
// The real opencode server (npm's opencode-ai at the version that
// scripts/install-opencode pins) started for a test: `opencode serve` on a
// free loopback port, in its own process group and a temporary home folder,
// with OPENCODE_SERVER_PASSWORD when one is given. It dies with the test (the
// kernel's parent-death signal) and the destructor ends its whole group.
//
// The server works in its home folder. A plain one is no project of its
// own, so the server offers its global project, at "/"; a home made a git
// repository (one empty commit) is the server's one project.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace varn::opencode::testing {

class RealOpenCodeServer {
 public:
  enum class Home { plain, repository };
  RealOpenCodeServer(const std::string& program, std::optional<std::string> password, Home home = Home::plain);
  ~RealOpenCodeServer();
  RealOpenCodeServer(const RealOpenCodeServer&) = delete;
  RealOpenCodeServer& operator=(const RealOpenCodeServer&) = delete;

  // Reads the server's output until it says it listens (true), it ends, or
  // 60 s pass.
  bool waitUntilListening();
  std::uint16_t port() const { return port_; }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& home() const { return home_; }
  const std::string& output() const { return output_; }

  // A free loopback port (bound and released).
  static std::uint16_t freePort();

 private:
  std::filesystem::path home_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  int outputFD_ = -1;
  std::string output_;
};

}  // namespace varn::opencode::testing
