#pragma once
// The read works of the HTTPS operation road that answer from the Paseo
// ecosystem: the four Paseo session settings (plan mode, thinking level,
// service tier, session model), a conversation's workspace files and its
// git diff. Operation admission offers a read request's bytes to each in
// turn; a work answers none unless the bytes are its own kind of read (a
// document that decodes as its request, is valid, is a read rather than a
// change and, for files and diffs, belongs to the operation), and never runs
// the work itself.
//
// A work asks `authorized` before and after it obtains its answer, and fails
// `unavailable` when it fails, the task is cancelled, the engine is gone or
// the answer does not encode. Size rules: the plan mode and session model in
// blocks of 20,480 bytes, at most 1,048,576 encoded bytes; the thinking level
// in one block of at most 20,480 bytes; the service tier in one block of any
// size; more is `resultTooLarge`. Workspace files and diffs are answered by
// the git services under a check that also fails once Paseo is switched off
// or the Paseo bridge's store is not the one the work began with. Logs
// nothing.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "connector/mailbox/operation_road.h"
#include "git/git_operation_registry.h"

namespace varn::pairing::WorkspaceFilesWire {
struct Request;
}

namespace varn::connector {

class PaseoOperationsEngine;

class HTTPPaseoReadWorks final : public HTTPReadWorks {
 public:
  static constexpr std::size_t blockBytes = 20480;
  static constexpr std::size_t replyLimit = 1048576;

  explicit HTTPPaseoReadWorks(std::shared_ptr<PaseoOperationsEngine> engine);

  std::optional<ReadWork> paseoPlanHTTPReadWork(support::Bytes data, std::string device,
                                                OperationAuthorization authorized) override;
  std::optional<ReadWork> paseoThinkingHTTPReadWork(support::Bytes data, OperationAuthorization authorized) override;
  std::optional<ReadWork> paseoServiceTierHTTPReadWork(support::Bytes data,
                                                       OperationAuthorization authorized) override;
  std::optional<ReadWork> paseoSessionModelHTTPReadWork(support::Bytes data, std::string device,
                                                        OperationAuthorization authorized) override;
  std::optional<ReadWork> workspaceFilesHTTPWork(support::Bytes data, support::Uuid operation,
                                                 OperationAuthorization authorized) override;
  // `testDelay`: a pause before the diff runs (zero in production), so a
  // test can change the bridge under way.
  std::optional<ReadWork> gitDiffHTTPWork(support::Bytes data, support::Uuid operation,
                                          OperationAuthorization authorized, support::Duration testDelay) override;

  // The workspace files of the request's conversation in the Paseo store:
  // `unavailable` when `authorized` fails or there is no Paseo store, else
  // the git services' answer. Never throws.
  support::Task<git::GitOperationRegistry::WorkResult> workspaceFilesResponse(
      pairing::WorkspaceFilesWire::Request request, bool expandedCatalog, OperationAuthorization authorized);

 private:
  std::shared_ptr<PaseoOperationsEngine> engine_;
};

}  // namespace varn::connector
