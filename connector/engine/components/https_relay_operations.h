#pragma once
// The HTTPS relay operations and actions: the engine operations they
// define that the core calls. Implemented with the HTTPS relay operations;
// tests fake it.

#include <memory>

#include "connector/model/work_records.h"
#include "support/task.h"
#include "support/task_handle.h"

namespace varn::connector {

class CloudRelayTransporting;
class RelayOperationChannel;

class HTTPSRelayOperations {
 public:
  virtual ~HTTPSRelayOperations() = default;
  // Registers this engine as the mailbox consumer of the operation channel.
  virtual support::Task<HTTPConsumerRegistration> registerHTTPConsumer(
      std::shared_ptr<RelayOperationChannel> channel, std::shared_ptr<CloudRelayTransporting> cloud,
      bool readScope) = 0;
  // The mailbox work over a registration under way (awaited from its task);
  // returns when the work ends.
  virtual support::Task<void> runMailboxes(std::shared_ptr<RelayOperationChannel> channel,
                                           std::shared_ptr<CloudRelayTransporting> cloud,
                                           support::TaskHandle<HTTPConsumerRegistration> registration) = 0;
};

}  // namespace varn::connector
