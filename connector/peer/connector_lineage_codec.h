#pragma once
// The stored form of the connector lineage (ConnectorLineageStore): a JSON
// array of {"fingerprint","recordedAt"}, dates as seconds since 2001, oldest
// first. A small library of its own (`connector_peer_lineage`), so that its
// fuzzer needs no engine.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/date.h"
#include "support/json_fields.h"

namespace varn::connector {

struct ConnectorLineageEntry {
  std::string fingerprint;
  support::Date recordedAt;
  friend bool operator==(const ConnectorLineageEntry& a, const ConnectorLineageEntry& b);
  template <class S = ConnectorLineageEntry>
  static auto jsonFields() {
    return support::FieldTable{support::field("fingerprint", &S::fingerprint),
                               support::field("recordedAt", &S::recordedAt)};
  }
};

namespace ConnectorLineageCodec {

// The entries of a stored value as they are (neither capped nor made
// unique); a value that does not decode reads as empty.
std::vector<ConnectorLineageEntry> decode(std::string_view stored);
// The stored value of `entries`; none when a date is no finite number, which
// JSON cannot hold.
std::optional<std::string> encode(const std::vector<ConnectorLineageEntry>& entries);

}  // namespace ConnectorLineageCodec

}  // namespace varn::connector
