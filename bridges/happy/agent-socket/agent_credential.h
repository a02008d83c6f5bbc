#pragma once
// The bearer token of the local Happy agent daemon, read from its token file
// ("~/.happy/agent/token"). The file is used only when it is a regular file
// whose permission bits are exactly 0600 (owner read and write, nothing for
// anyone else); the token is its text with white space and line ends around
// it dropped. Nothing is cached: every request reads the file again, so a
// token rewritten on disk is used from the next request on.
//
// Failures are `AgentCredentialError`:
//   insecurePermissions  the entry's permission bits are not 0600 (a symbolic
//                        link counts with its own bits); `permissionBits()`
//   unreadable           no such file, no access, not a regular file, larger
//                        than `kMaxTokenFileBytes`, or not UTF-8
//   empty                nothing but white space
// The token never appears in an error or a log.

#include <cstdint>
#include <string>

#include "support/enum_names.h"
#include "support/error.h"

namespace varn::happy {

VARN_ENUM(AgentCredentialLoadError, insecurePermissions, unreadable, empty)

class AgentCredentialError : public support::Error {
 public:
  AgentCredentialError(AgentCredentialLoadError kind, std::uint16_t permissionBits = 0);
  AgentCredentialLoadError kind() const noexcept { return kind_; }
  std::uint16_t permissionBits() const noexcept { return permissionBits_; }

 private:
  AgentCredentialLoadError kind_;
  std::uint16_t permissionBits_;
};

struct AgentCredential {
  // A token file is a few dozen bytes; a larger file is refused unread.
  static constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;

  std::string token;  // never empty, no surrounding white space; a secret

  // Reads the token file at `path` (the entry itself is checked without
  // following a symbolic link). Throws `AgentCredentialError`.
  static AgentCredential load(const std::string& path);
  // The home directory followed by "/.happy/agent/token".
  static std::string defaultTokenFilePath();
};

}  // namespace varn::happy
