/*
 * Builds transcript row ids by joining length-prefixed parts, and takes the record id back out of
 * one. The other builders, apart from agentPrefix, extend prefix, which wraps scopeKey, so a
 * change there alters their ids and what recordOf accepts.
 */
#include "domain/paseo_row_id.h"

namespace varn::domain::PaseoRowID {

std::string scopeKey(std::string_view agentID, std::string_view scope) {
  // The length tells where the agent id ends even if it contains a colon: agent "a:1" with scope
  // "s" gives "3:a:1:1:s".
  std::string key = std::to_string(agentID.size());
  key += ':';
  key += agentID;
  key += ':';
  key += std::to_string(scope.size());
  key += ':';
  key += scope;
  return key;
}

// Spells out the start of prefix separately, so the two must change together.
std::string agentPrefix(std::string_view agentID) {
  std::string out = "p:";
  out += std::to_string(agentID.size());
  out += ':';
  out += agentID;
  out += ':';
  return out;
}

std::string prefix(std::string_view agentID, std::string_view scope) {
  std::string out = "p:";
  out += scopeKey(agentID, scope);
  out += ':';
  return out;
}

std::string sequencePrefix(std::string_view agentID, std::string_view scope) {
  return prefix(agentID, scope) + "seq:";
}

std::string sequenceID(std::string_view agentID, std::string_view scope, std::int64_t value) {
  return sequencePrefix(agentID, scope) + std::to_string(value);
}

std::string recordID(std::string_view agentID, std::string_view scope, std::string_view record) {
  std::string out = prefix(agentID, scope);
  out += "id:";
  out += record;
  return out;
}

std::string toolID(std::string_view agentID, std::string_view scope, std::string_view callID) {
  std::string out = prefix(agentID, scope);
  out += "id:tool:";
  out += callID;
  return out;
}

std::string messagePrefix(std::string_view agentID, std::string_view scope) {
  return prefix(agentID, scope) + "id:msg_";
}

std::optional<std::string_view> recordOf(std::string_view id, std::string_view agentID, std::string_view scope) {
  const std::string head = prefix(agentID, scope) + "id:";
  // An id equal to the head names no record and is refused. The result is a view into `id`, so it
  // is valid only while that text lives.
  if (id.size() <= head.size() || !id.starts_with(head)) return std::nullopt;
  return id.substr(head.size());
}

}  // namespace varn::domain::PaseoRowID
