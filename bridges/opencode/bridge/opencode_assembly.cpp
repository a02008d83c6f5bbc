/*
 * Settles the credential question first, then builds one connection and a creation source that
 * shares it. A missing or rejected password returns before a connection object exists.
 */
#include "bridges/opencode/bridge/opencode_assembly.h"

#include "bridges/opencode/bridge/opencode_connection.h"
#include "bridges/opencode/bridge/opencode_thread_creation.h"

namespace varn::opencode {

support::Task<std::optional<OpenCodeAssembly>> assembleOpenCode(support::Executor executor,
                                                                OpenCodeAssemblyOptions options) {
  const std::string baseURL = "http://127.0.0.1:" + std::to_string(options.port);
  const std::string username = "opencode";
  std::string password;
  if (options.requiresCredential) {
    if (!options.storedPassword) co_return std::nullopt;
    const OCAuthVerification verdict =
        co_await OpenCodeConnection::verifyAuth(executor, baseURL, username, *options.storedPassword);
    // Just a rejection stops here; an indeterminate verdict falls through and keeps the stored
    // password, so a server that is still starting does not lose its connection.
    if (verdict == OCAuthVerification::rejected) co_return std::nullopt;
    password = *options.storedPassword;
  }
  OpenCodeConnection::Options connectionOptions;
  connectionOptions.baseURL = baseURL;
  connectionOptions.auth = BasicAuth{username, password};
  connectionOptions.clock = options.clock;
  OpenCodeAssembly assembly;
  assembly.connection = OpenCodeConnection::make(executor, std::move(connectionOptions));
  assembly.creation = OpenCodeThreadCreation::over(assembly.connection);
  co_return assembly;
}

}  // namespace varn::opencode
