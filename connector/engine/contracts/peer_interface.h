#pragma once
// The engine's local peer interface: what the Kiv peer listener calls for a
// paired phone on the direct peer link, after its business gate released the
// engine. Built in connector/peer/ (`PeerOperations`, an engine service); the
// listener finds it with `ConnectorEngine::peer()`. Every operation serves
// the Paseo ecosystem only and writes no log records.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/attention_fact.h"
#include "domain/domain_command.h"
#include "domain/thread_creation_status.h"
#include "domain/thread_selection.h"
#include "domain/prepared_image_payload.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class IrohPeerOperations {
 public:
  virtual ~IrohPeerOperations() = default;

  // --- thread creation ("session.create", "operation.get", "operation.watch",
  // "session.confirmCreation"), idempotent per operation id and device; the
  // statuses carry the phone's operation id. A selection that names a host,
  // or no ecosystem or another than "paseo", fails with
  // `ThreadCreationError::invalidSelection`.
  virtual support::Task<domain::ThreadCreationStatus> createIrohSession(std::string operationID,
                                                                        domain::ThreadSelection selection,
                                                                        std::string device) = 0;
  virtual support::Task<domain::ThreadCreationStatus> irohCreationStatus(std::string operationID,
                                                                         std::string device) = 0;
  using StatusSend = std::function<support::Task<void>(domain::ThreadCreationStatus)>;
  virtual support::Task<void> watchIrohCreation(std::string operationID, std::string device, StatusSend send) = 0;
  virtual support::Task<bool> confirmIrohCreation(std::string operationID, std::string agentID,
                                                  domain::ThreadSelection selection, std::string device) = 0;

  // --- approvals and questions, named by the attention source the store
  // tracks them under; an answer to anything no longer pending and current
  // is stale. One journal key per permission request ("approval:..."), so an
  // answer reaches the agent at most once; a question answer's operation can
  // be fenced by a recovery ("question-fence:..."), after which it is stale.
  virtual support::Task<domain::ReceiptState> respondToIrohApproval(domain::AttentionSourceReference source,
                                                                    std::string actionID) = 0;
  virtual support::Task<domain::ReceiptState> respondToIrohQuestion(
      domain::AttentionSourceReference source, support::Uuid operationID,
      std::map<std::string, std::vector<std::string>> selections, std::string device) = 0;
  // True when the answer of that operation was not taken and is fenced now.
  virtual support::Task<bool> recoverIrohQuestion(domain::AttentionSourceReference source, support::Uuid operationID,
                                                  std::string device) = 0;

  // Interrupts the agent's running turn once per operation and device (the
  // journal under "interrupt:iroh-..."), answering the receipt's state.
  virtual support::Task<domain::ReceiptState> interruptIrohTurn(std::string agentID, std::string expectedTurnID,
                                                                support::Uuid operationID, std::string device) = 0;
  // The git diff of the conversation's workspace (the summary without a
  // path), and a listing or file of the workspace, as encoded reply parts.
  // Both are answered only while `device` is a paired device the key store
  // holds and that is not revoked; a failure is thrown as its
  // `BusinessOperationWire::Failure` (a git diff without a Paseo store:
  // `TolmError::controlUnavailable`).
  virtual support::Task<std::vector<support::Bytes>> readIrohGitDiff(std::string agentID,
                                                                     std::optional<std::string> path,
                                                                     support::Uuid attemptID, std::string device) = 0;
  virtual support::Task<std::vector<support::Bytes>> readIrohWorkspaceFiles(std::string agentID,
                                                                            std::optional<std::string> path,
                                                                            support::Uuid attemptID,
                                                                            bool expandedCatalog,
                                                                            std::string device) = 0;

  // Whether the phone may attach images for the agent: its Paseo composer
  // binding names a provider that takes them. Never fails.
  virtual support::Task<bool> permitsIrohImageUpload(std::string agentID) = 0;

  // Sends one user message to a Paseo agent, at most once per message id and
  // device (the delivery journal under "message:iroh-..."), and answers the
  // receipt's state; a repeat answers the first outcome. `payload` is the
  // request as the listener re-encoded it (only its digest is kept). Throws
  // `TolmError::controlUnavailable` when images are not allowed or there is no
  // delivery journal, and the journal's own errors.
  virtual support::Task<domain::ReceiptState> sendIrohMessage(std::string agentID, std::string messageID,
                                                              std::string text,
                                                              std::vector<domain::PreparedImagePayload> attachments,
                                                              support::Bytes payload, std::string device) = 0;
};

}  // namespace varn::connector
