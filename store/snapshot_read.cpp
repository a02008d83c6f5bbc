#include "store/snapshot_read.h"

namespace varn::store {

MutationStamps::MutationStamps(std::initializer_list<std::pair<const std::string, support::Uuid>> entries) {
  for (const auto& [id, stamp] : entries) insert_or_assign(id, stamp);
}

std::size_t MutationStamps::mixed(std::size_t h) { return (h ^ (h >> 23) ^ (h >> 47)) | Shard::kUsed; }

std::size_t MutationStamps::hashOf(std::string_view id) { return mixed(support::canonicalHash(id)); }

void MutationStamps::prefetch(std::size_t canonicalHash, bool inShard) const {
  const Shards& list = shards();
  if (list.empty()) return;
  const std::size_t hash = mixed(canonicalHash);
  const Shard* shard = list[shardOf(hash)].get();
  if (!shard) return;
  if (!inShard) {
    __builtin_prefetch(shard);
    return;
  }
  const auto& entries = shard->entries();
  if (entries.empty()) return;
  const char* entry = reinterpret_cast<const char*>(&entries[shard->home(hash)]);
  __builtin_prefetch(entry);
  __builtin_prefetch(entry + sizeof(Shard::Entry) - 1);
}

// --- one shard ---------------------------------------------------------------

// The low bits of a hash choose the shard, so an entry's place in its shard
// is taken from the high half (scaled to the capacity, which need not be a
// power of two: the shards grow by half, which keeps them fuller).
std::size_t MutationStamps::Shard::home(std::size_t hash) const {
  return static_cast<std::size_t>(((hash >> 31) & 0xFFFFFFFFu) * entries_.size() >> 32);
}

std::size_t MutationStamps::Shard::probe(std::string_view id, std::size_t hash) const {
  const std::size_t capacity = entries_.size();
  for (std::size_t at = home(hash);; at = at + 1 == capacity ? 0 : at + 1) {
    const Entry& entry = entries_[at];
    if (entry.hash == 0 || (entry.hash == hash && support::canonicalEquals(entry.id, id))) return at;
  }
}

const support::Uuid* MutationStamps::Shard::find(std::string_view id, std::size_t hash) const {
  if (count_ == 0) return nullptr;
  const Entry& entry = entries_[probe(id, hash)];
  return entry.hash == 0 ? nullptr : &entry.stamp;
}

support::Uuid& MutationStamps::Shard::findOrAdd(std::string_view id, std::size_t hash, bool& added) {
  added = false;
  if (!entries_.empty()) {
    Entry& entry = entries_[probe(id, hash)];
    if (entry.hash != 0) return entry.stamp;
  }
  added = true;
  // At most four fifths full, so that runs stay short.
  if ((count_ + 1) * 5 > entries_.size() * 4) grow(count_ + 1);
  Entry& entry = entries_[probe(id, hash)];
  entry.hash = hash;
  entry.id.assign(id);
  entry.stamp = support::Uuid{};
  ++count_;
  return entry.stamp;
}

void MutationStamps::Shard::adopt(Entry&& moved) {
  if ((count_ + 1) * 5 > entries_.size() * 4) grow(count_ + 1);
  const std::size_t capacity = entries_.size();
  std::size_t at = home(moved.hash);
  while (entries_[at].hash != 0) at = at + 1 == capacity ? 0 : at + 1;
  entries_[at] = std::move(moved);
  ++count_;
}

// Linear probing without tombstones: the entries after the gap that would
// no longer be reached from their home move back into it.
bool MutationStamps::Shard::erase(std::string_view id, std::size_t hash) {
  if (count_ == 0) return false;
  std::size_t gap = probe(id, hash);
  if (entries_[gap].hash == 0) return false;
  const std::size_t capacity = entries_.size();
  for (std::size_t next = gap + 1 == capacity ? 0 : gap + 1; entries_[next].hash != 0;
       next = next + 1 == capacity ? 0 : next + 1) {
    const std::size_t at = home(entries_[next].hash);
    // The entry stays when its home lies cyclically in (gap, next].
    const bool stays = gap <= next ? (gap < at && at <= next) : (gap < at || at <= next);
    if (stays) continue;
    entries_[gap] = std::move(entries_[next]);
    gap = next;
  }
  entries_[gap] = Entry{};
  --count_;
  return true;
}

void MutationStamps::Shard::reserve(std::size_t count) {
  if (count * 5 > entries_.size() * 4) grow(count);
}

void MutationStamps::Shard::grow(std::size_t count) {
  std::size_t capacity = std::max<std::size_t>(8, entries_.size());
  while (count * 5 > capacity * 4) capacity += capacity / 2;
  std::vector<Entry> old(capacity);
  old.swap(entries_);
  count_ = 0;
  for (Entry& entry : old) {
    if (entry.hash != 0) adopt(std::move(entry));
  }
}

// --- the table ---------------------------------------------------------------

const MutationStamps::Shards& MutationStamps::shards() const {
  static const Shards none;
  return shards_ ? *shards_ : none;
}

MutationStamps::Shards& MutationStamps::ownShards() {
  if (!shards_) {
    shards_ = std::make_shared<Shards>(kMinShards);
  } else if (shards_.use_count() > 1) {
    shards_ = std::make_shared<Shards>(*shards_);  // the copy keeps the old list, and shares its shards
  }
  return *shards_;
}

void MutationStamps::reserve(std::size_t entries) {
  if (!shards_) ownShards();
  std::size_t count = shards().size();
  while (entries > count * kEntriesPerShard) count *= 2;
  if (count > shards().size()) regroup(count, entries);
}

void MutationStamps::regroup(std::size_t count, std::size_t entries) {
  const Shards& current = shards();
  auto grown = std::make_shared<Shards>(count);
  std::vector<Shard*> fresh(grown->size(), nullptr);
  // Each shard sized at once for its share of `entries`, rather than regrown
  // as it fills; one that draws more grows by itself.
  const std::size_t share = (entries + count - 1) / count;
  for (std::size_t i = 0; i < grown->size(); ++i) {
    auto shard = std::make_shared<Shard>();
    shard->reserve(share);
    fresh[i] = shard.get();
    (*grown)[i] = std::move(shard);
  }
  const bool ownList = shards_.use_count() == 1;
  const std::size_t mask = grown->size() - 1;
  for (const auto& shard : current) {
    if (!shard) continue;
    if (ownList && shard.use_count() == 1) {
      // This table's own (no copy shares the list or the shard): its
      // entries move over without a copy.
      for (Shard::Entry& entry : const_cast<Shard&>(*shard).entries()) {
        if (entry.hash != 0) fresh[entry.hash & mask]->adopt(std::move(entry));
      }
      continue;
    }
    for (const Shard::Entry& entry : shard->entries()) {
      if (entry.hash != 0) fresh[entry.hash & mask]->adopt(Shard::Entry(entry));
    }
  }
  shards_ = std::move(grown);  // copies taken before keep the old list and shards
}

MutationStamps::Shard& MutationStamps::writable(std::size_t shard) {
  std::shared_ptr<const Shard>& slot = ownShards()[shard];
  if (!slot) {
    slot = std::make_shared<Shard>();
  } else if (slot.use_count() > 1) {
    slot = std::make_shared<Shard>(*slot);  // shared with a copy: copied before the first write
  }
  return const_cast<Shard&>(*slot);  // made here as a mutable Shard, owned by this table alone
}

std::optional<support::Uuid> MutationStamps::get(std::string_view id) const {
  const Shards& list = shards();
  if (list.empty()) return std::nullopt;
  const std::size_t hash = hashOf(id);
  const std::shared_ptr<const Shard>& shard = list[shardOf(hash)];
  if (!shard) return std::nullopt;
  if (const support::Uuid* found = shard->find(id, hash)) return *found;
  return std::nullopt;
}

bool MutationStamps::sameAs(const MutationStamps& other, std::string_view id) const {
  if (shards_ && shards_ == other.shards_) return true;  // one shared list: the same entries
  const Shards& mine = shards();
  const Shards& theirs = other.shards();
  if (!mine.empty() && mine.size() == theirs.size()) {
    const std::size_t shard = shardOf(hashOf(id));
    if (mine[shard] == theirs[shard]) return true;  // still shared: the same entries
  }
  return get(id) == other.get(id);
}

void MutationStamps::insert_or_assign(std::string_view id, const support::Uuid& stamp) { (*this)[id] = stamp; }

support::Uuid& MutationStamps::operator[](std::string_view id) {
  if (!shards_) ownShards();
  const std::size_t hash = hashOf(id);
  if (size_ + 1 > shards().size() * kEntriesPerShard) {
    const std::shared_ptr<const Shard>& shard = shards()[shardOf(hash)];
    if (!(shard && shard->find(id, hash))) regroup(shards().size() * 2, size_ + 1);
  }
  bool added = false;
  support::Uuid& stamp = writable(shardOf(hash)).findOrAdd(id, hash, added);
  if (added) ++size_;
  return stamp;
}

std::size_t MutationStamps::erase(std::string_view id) {
  const Shards& list = shards();
  if (list.empty()) return 0;
  const std::size_t hash = hashOf(id);
  const std::size_t index = shardOf(hash);
  if (!list[index] || !list[index]->find(id, hash)) return 0;
  writable(index).erase(id, hash);
  --size_;
  return 1;
}

void MutationStamps::clear() {
  shards_.reset();
  size_ = 0;
}

bool operator==(const MutationStamps& a, const MutationStamps& b) {
  if (a.size_ != b.size_) return false;
  if (a.shards_ == b.shards_) return true;
  const auto& as = a.shards();
  const auto& bs = b.shards();
  const bool aligned = as.size() == bs.size();
  for (std::size_t i = 0; i < as.size(); ++i) {
    if ((aligned && as[i] == bs[i]) || !as[i]) continue;
    for (const auto& entry : as[i]->entries()) {
      if (entry.hash != 0 && b.get(entry.id) != entry.stamp) return false;
    }
  }
  return true;
}

bool stampUnchanged(const MutationStamps* readStamps, const MutationStamps& stamps, std::string_view id) {
  if (!readStamps) return !stamps.contains(id);
  return readStamps->sameAs(stamps, id);
}

bool messageUnchangedSinceRead(const SnapshotRead* read, const MutationStamps& stamps, std::string_view id) {
  return stampUnchanged(read ? &read->messages : nullptr, stamps, id);
}

}  // namespace varn::store
