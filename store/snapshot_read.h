#pragma once
// The token of one read of a host view by the conversation store, and the
// mutation stamps it copies.
//
// Every change of a unit gives it a new stamp (a random UUID). A read copies
// the stamps as it starts. Merging what it read may remove or retire a
// unit's state only if the unit's stamp is still the one the read copied:
// proof that no change touched the unit meanwhile. An absent stamp equals
// only an absent stamp.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/domain_vocabulary.h"
#include "store/local_message_index.h"
#include "support/uuid.h"

namespace varn::store {

// Stamps by message, agent or step-group id. A read copies the store's
// stamps, so copies must be cheap also for a store of many messages: the
// entries live in shards, and copies share both the list of shards and the
// shards themselves. A copy costs one reference count. The first write after
// a copy copies the list of shard pointers (once, while another copy still
// shares it) and the shard it touches; the shards stay small (the table
// doubles their number as it grows), so the writes of a change of a few
// messages copy a few small shards, not a share of the whole table. A read
// that no write follows before it is dropped (a permissions merge of a long
// transcript) costs nothing per stored message. Ids compare canonically. A
// value; one copy is not for concurrent use.
class MutationStamps {
 public:
  MutationStamps() = default;
  MutationStamps(std::initializer_list<std::pair<const std::string, support::Uuid>> entries);

  std::optional<support::Uuid> get(std::string_view id) const;
  bool contains(std::string_view id) const { return get(id).has_value(); }
  // True when both hold the same stamp for `id`, or neither holds one.
  bool sameAs(const MutationStamps& other, std::string_view id) const;
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // Makes room for `entries` entries at once, so that a long run of inserts
  // (a bootstrap stamps every message) regroups the entries once instead of
  // at every doubling.
  void reserve(std::size_t entries);
  void insert_or_assign(std::string_view id, const support::Uuid& stamp);
  // The stamp of `id`, added (all zero) when missing.
  support::Uuid& operator[](std::string_view id);
  // Answers how many entries left (0 or 1).
  std::size_t erase(std::string_view id);
  // Asks for the memory that a lookup of an id (given by its
  // support::canonicalHash) reads: its shard a few ids ahead of the lookup
  // (`inShard` false), then the entries where the shard keeps it, which
  // reads the shard. A long run of lookups (a bootstrap stamps every
  // message) then waits for memory in neither.
  void prefetch(std::size_t canonicalHash, bool inShard) const;
  void clear();

  friend bool operator==(const MutationStamps& a, const MutationStamps& b);

 private:
  static constexpr std::size_t kMinShards = 64;     // a power of two
  static constexpr std::size_t kEntriesPerShard = 32;  // on average, before the shards double

  // One shard: an open-addressing table (linear probing) whose entries keep
  // the id's hash beside id and stamp. A lookup reads a short run of
  // neighbouring entries and compares ids only on an equal hash, and an
  // insert writes where the lookup ended: no heap block and no bucket list
  // per entry, so a long run of inserts (a bootstrap stamps every message)
  // waits for memory about once per entry instead of four or five times.
  class Shard {
   public:
    struct Entry {
      std::size_t hash = 0;  // the id's hash with kUsed set; 0 for a free entry
      std::string id;
      support::Uuid stamp;
    };
    static constexpr std::size_t kUsed = std::size_t{1} << 63;

    const support::Uuid* find(std::string_view id, std::size_t hash) const;
    // The stamp of `id`, added (all zero) when missing; `added` tells which.
    support::Uuid& findOrAdd(std::string_view id, std::size_t hash, bool& added);
    bool erase(std::string_view id, std::size_t hash);
    // Takes an entry of another shard whose id this one does not hold.
    void adopt(Entry&& entry);
    void reserve(std::size_t count);
    std::size_t size() const { return count_; }
    std::vector<Entry>& entries() { return entries_; }  // free entries among them
    const std::vector<Entry>& entries() const { return entries_; }

    std::size_t home(std::size_t hash) const;

   private:
    void grow(std::size_t count);
    std::size_t probe(std::string_view id, std::size_t hash) const;  // entry of `id`, or the free one ending its run
    std::vector<Entry> entries_;  // empty, or at least one free
    std::size_t count_ = 0;
  };

  static std::size_t hashOf(std::string_view id);
  static std::size_t mixed(std::size_t canonicalHash);
  std::size_t shardOf(std::size_t hash) const { return hash & (shards().size() - 1); }
  Shard& writable(std::size_t shard);
  // Spreads the entries over `count` shards (a power of two, more than now),
  // each made room for its share of `entries`.
  void regroup(std::size_t count, std::size_t entries);
  using Shards = std::vector<std::shared_ptr<const Shard>>;
  const Shards& shards() const;
  // The list of shards, this table's own: copied first while a copy shares it.
  Shards& ownShards();

  std::shared_ptr<Shards> shards_;  // null, or a power of two of them
  std::size_t size_ = 0;
};

struct SnapshotRead {
  support::Uuid generation;  // the store's attachment when the read began
  support::Uuid requestID;   // registered among the store's open reads while open
  MutationStamps messages;
  MutationStamps transcriptReplacements;
  MutationStamps agentMutations;
  MutationStamps turnMutations;
  MutationStamps permissionMutations;
  MutationStamps stepGroupMutations;
  support::Uuid control;
  bool grantsCheckpoint = false;

  friend bool operator==(const SnapshotRead&, const SnapshotRead&) = default;
};

// Whether the unit `id` is unchanged since a read began: the read's stamp
// (`readStamps`, null for no read, which holds no stamp) equals the store's.
bool stampUnchanged(const MutationStamps* readStamps, const MutationStamps& stamps, std::string_view id);
// The same for the message stamps of the read.
bool messageUnchangedSinceRead(const SnapshotRead* read, const MutationStamps& stamps, std::string_view id);

}  // namespace varn::store
