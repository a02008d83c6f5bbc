#pragma once
// The store's messages in transcript order. A deque, so that an older page
// goes in at the front (and a new message at the back) without moving the
// messages already held; `LocalMessageIndex` keeps offsets into it that such
// an insertion does not have to rewrite.

#include <deque>

#include "domain/chat_message.h"
#include "store/domain_vocabulary.h"

namespace varn::store {

using MessageList = std::deque<ChatMessage>;

}  // namespace varn::store
