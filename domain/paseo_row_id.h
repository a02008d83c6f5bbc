#pragma once
// The ids of the rows a Paseo host's transcript is made of. Every row id of an
// agent A in a position scope S begins with the provider prefix
//   "p:" <UTF-8 bytes of A> ":" A ":" <UTF-8 bytes of S> ":" S ":"
// and goes on with what names the row:
//   "seq:" <position value in decimal>   row at that sequence position
//   "id:" <record id>                    row of a provider record; two kinds:
//     "id:tool:" <call id>               tool row, by call id
//     "id:msg_" <rest of the message id> provider message row
// Lengths count bytes, so an id never depends on how a reader counts
// characters. The bridge builds these ids, the thread store and the identity
// merge read them back, and the timeline matches rows by them: all through
// this one helper. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varn::domain::PaseoRowID {

// <UTF-8 bytes of A> ":" A ":" <UTF-8 bytes of S> ":" S: the prefix's middle,
// which the bridge also keys its own records with.
std::string scopeKey(std::string_view agentID, std::string_view scope);

// "p:" <UTF-8 bytes of A> ":" A ":": the part of the prefix that names only the
// agent (a store query appends the scope from each row).
std::string agentPrefix(std::string_view agentID);

// The provider prefix of an agent in a scope, ending in ":".
std::string prefix(std::string_view agentID, std::string_view scope);

// prefix "seq:" (a position value is appended).
std::string sequencePrefix(std::string_view agentID, std::string_view scope);
// prefix "seq:" <value in decimal, "-" for a negative one, no leading zeros>.
std::string sequenceID(std::string_view agentID, std::string_view scope, std::int64_t value);

// prefix "id:" <record id>.
std::string recordID(std::string_view agentID, std::string_view scope, std::string_view record);
// prefix "id:tool:" <call id>.
std::string toolID(std::string_view agentID, std::string_view scope, std::string_view callID);
// prefix "id:msg_": what every provider message row's id begins with.
std::string messagePrefix(std::string_view agentID, std::string_view scope);

// The record id after prefix "id:", when `id` has that form and names a
// record (something follows "id:"); no value otherwise.
std::optional<std::string_view> recordOf(std::string_view id, std::string_view agentID, std::string_view scope);

}  // namespace varn::domain::PaseoRowID
