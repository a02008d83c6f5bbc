#pragma once
// The places a new thread may start in, and the hosts the companion offers.
//
// `ThreadCatalogFactsWire`: one ecosystem's thread catalog, its agent
// machines and the project directories open to a new thread. Its
// creation source builds it, the host page cache keeps it as the ecosystem's
// directory page, and `DataPlaneCodec::catalogObject` writes it:
//
//   {"directories":["/p"],"directoryEntries":[{"currentBranch":"main","id":"d1","name":"p"}],
//    "machines":[{"machineID":"m1","name":"Mac","online":true}]}
//
// "directoryEntries" only when the entry list is present (an empty list is
// written as []); "currentBranch" only when present and not empty.
//
// `DirectoryMessage` is the companion's host directory as sent to devices:
// the whole list, or a change to it (`DataPlaneCodec::encodeDirectory`).
//
// Values; equality compares every field exactly, lists element by element in
// order (an absent entry list equals only an absent one).

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/companion_host_entry.h"

namespace varn::connector {

struct ThreadCatalogFactsWire {
  struct Machine {
    std::string machineID;  // as a device sends it back in a thread selection
    std::string name;
    bool online = false;  // whether the machine can take a new thread now
    friend bool operator==(const Machine& a, const Machine& b);
  };

  struct DirectoryEntry {
    std::string id;
    std::string name;
    std::optional<std::string> currentBranch;  // the checkout's git branch, when known
    friend bool operator==(const DirectoryEntry& a, const DirectoryEntry& b);
  };

  std::vector<Machine> machines;
  std::vector<std::string> directories;  // in the source's order
  std::optional<std::vector<DirectoryEntry>> directoryEntries;

  friend bool operator==(const ThreadCatalogFactsWire& a, const ThreadCatalogFactsWire& b);
};

namespace directory_message {

// The complete host directory.
struct HostsSnapshot {
  std::vector<domain::CompanionHostEntry> hosts;
  friend bool operator==(const HostsSnapshot& a, const HostsSnapshot& b);
};

// Entries to add or replace (matched by host id) and host ids to remove.
struct HostsChanged {
  std::vector<domain::CompanionHostEntry> upsert;
  std::vector<std::string> remove;
  friend bool operator==(const HostsChanged& a, const HostsChanged& b);
};

}  // namespace directory_message

using DirectoryMessage = std::variant<directory_message::HostsSnapshot, directory_message::HostsChanged>;

}  // namespace varn::connector
