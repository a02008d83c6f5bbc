#pragma once
// How the application assembles the opencode ecosystem: one connection to the
// local server and the creation source over it.
//
//   auto bridge = co_await assembleOpenCode(executor, {.port = 4096, .requiresCredential = true,
//                                                      .storedPassword = password});
//   if (bridge) engine.bindOpenCode(bridge->connection, bridge->creation);
//
// The base URL is plain HTTP on 127.0.0.1 with the given port (default 4096),
// the user name "opencode". When the server asks for a credential, the stored
// password is checked first (`verifyAuth`): none stored, or one the server
// rejects, assembles nothing; an answer that proves nothing (unreachable,
// 5xx) assembles with it. Without a credential the password is empty.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/clock.h"
#include "support/task.h"

namespace varn::opencode {

class OpenCodeConnection;
class OpenCodeThreadCreation;

struct OpenCodeAssemblyOptions {
  std::uint16_t port = 4096;
  bool requiresCredential = false;
  std::optional<std::string> storedPassword{};  // a secret: never logged
  std::shared_ptr<support::Clock> clock{};
};

struct OpenCodeAssembly {
  std::shared_ptr<OpenCodeConnection> connection;
  std::shared_ptr<OpenCodeThreadCreation> creation;
};

support::Task<std::optional<OpenCodeAssembly>> assembleOpenCode(support::Executor executor,
                                                                OpenCodeAssemblyOptions options);

}  // namespace varn::opencode
