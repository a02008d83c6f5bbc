#pragma once
// The engine face the HTTPS read mailbox works through (MailboxEngine), over
// the engine, its pairing book, its terminal requests' pairing keys and its
// device streams.

#include <memory>

#include "connector/mailbox/mailbox_engine.h"

namespace varn::connector {

std::shared_ptr<MailboxEngine> mailboxEngine(EngineCore& core);

}  // namespace varn::connector
