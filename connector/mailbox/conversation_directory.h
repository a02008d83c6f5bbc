#pragma once
// The conversation directory: every ecosystem's directory group joined into
// one `HostConversationDirectory`, groups in ascending order of their
// ecosystem's name ("happy", "herdr", "opencode", "paseo"). `open` answers
// the directory now and a stream of later ones that keeps only the newest
// unread directory; a group equal to the one held changes nothing. The
// stream ends when the first store's group stream ends or its reader goes
// away (which stops the forwarding). `timelineRoutes` names, for each asked
// conversation, the one ecosystem whose store lists it (a conversation
// listed twice gets no route).

#include <map>
#include <memory>
#include <set>
#include <string>

#include "connector/model/ecosystem.h"
#include "domain/host_conversation_directory.h"
#include "support/async_stream.h"
#include "support/task.h"

namespace varn::store {
class TolmStore;
}

namespace varn::connector {

using ConversationStores = std::map<Ecosystem, std::shared_ptr<store::TolmStore>>;

struct ConversationDirectory {
  struct Live {
    domain::HostConversationDirectory head;
    support::AsyncStream<domain::HostConversationDirectory> changes;
  };
  static support::Task<Live> open(ConversationStores stores);
  static support::Task<domain::HostConversationDirectory> snapshot(ConversationStores stores);
  static support::Task<std::map<std::string, std::string>> timelineRoutes(std::set<std::string> ids,
                                                                          ConversationStores stores);
};

}  // namespace varn::connector
