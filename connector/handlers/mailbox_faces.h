#pragma once
// The engine face the HTTPS read mailbox works through (MailboxEngine), over
// the engine, its pairing book, its terminal requests' pairing keys and its
// device streams.

#include <memory>
#include <string_view>

#include "connector/handlers/handler_services.h"
#include "connector/mailbox/mailbox_engine.h"

namespace varn::connector {

// After the pairing book's and the creation-options read work's makers.
std::shared_ptr<MailboxEngine> mailboxEngine(EngineCore& core, const HandlerServices& services);

// The maker of the engine's HTTPS read mailbox over `mailboxEngine`.
ServiceMaker<HTTPSReadMailbox> readMailboxMaker(HandlerServices services);

// The sessions of the relay service's clients the engine was given (the
// HTTPS mailboxes' relay calls run on them); throws std::invalid_argument,
// naming `user`, for an engine without those clients.
std::shared_ptr<relay::RelaySessions> relayServiceSessions(EngineCore& core, std::string_view user);

}  // namespace varn::connector
