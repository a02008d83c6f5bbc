// The smallest answering end of the peer protocol: the project catalog.

#include "peer-client/projects_client.h"
#include "peer-protocol/message_json_impl.h"
#include "support/error.h"

namespace varn::peer_client {

// Serves a project catalog over the peer transport. The receive handler decodes a request, refuses
// it unless it names the catalog's method, and passes the ecosystem to the caller's function,
// whose bytes it returns untouched.
Task<ProjectsServer> ProjectsServer::start(const ProjectsConfiguration& configuration,
                                           std::function<Task<Bytes>(std::string ecosystem)> catalog) {
  // The handler is still called after start has returned, so it keeps its own copy of the
  // function.
  peer_bindings::IRPCServer::Receive receive = [catalog](Bytes request) -> Task<Bytes> {
    const auto asked = peer_protocol::decodeMessage<peer_protocol::ProjectCatalogRequest>(request);
    if (asked.method != peer_protocol::ProjectCatalogRequest::kMethod) {
      support::raise(ProjectsServerError::unsupportedRequest, "a projects server answers the catalog only");
    }
    co_return co_await catalog(asked.ecosystem);
  };
  // The configuration is const, so its transport is copied before it is moved on.
  peer_bindings::IRPCConfiguration transport = configuration.transport;
  ProjectsServer server;
  server.irpc = co_await peer_bindings::IRPCServer::start(std::move(transport), std::move(receive));
  co_return server;
}

Task<std::vector<std::string>> ProjectsServer::addresses() const { co_return co_await irpc.addresses(); }

Task<void> ProjectsServer::close() const { co_await irpc.close(); }

}  // namespace varn::peer_client
