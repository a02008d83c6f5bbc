#include "store/snapshot_read.h"

namespace varn::store {

MutationStamps::MutationStamps(std::initializer_list<std::pair<const std::string, support::Uuid>> entries) {
  for (const auto& [id, stamp] : entries) insert_or_assign(id, stamp);
}

std::size_t MutationStamps::hashOf(std::string_view id) {
  const std::size_t h = support::canonicalHash(id);
  return h ^ (h >> 23) ^ (h >> 47);
}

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

void MutationStamps::growIfNeeded() {
  if (size_ <= shards().size() * kEntriesPerShard) return;
  regroup(shards().size() * 2);
}

void MutationStamps::reserve(std::size_t entries) {
  if (!shards_) ownShards();
  std::size_t count = shards().size();
  while (entries > count * kEntriesPerShard) count *= 2;
  if (count > shards().size()) regroup(count);
}

void MutationStamps::regroup(std::size_t count) {
  const Shards& current = shards();
  auto grown = std::make_shared<Shards>(count);
  std::vector<Shard*> fresh(grown->size(), nullptr);
  // Each shard sized at once for what it holds on average before the next
  // doubling, rather than rehashed as it fills.
  for (std::size_t i = 0; i < grown->size(); ++i) {
    auto shard = std::make_shared<Shard>();
    shard->reserve(kEntriesPerShard);
    fresh[i] = shard.get();
    (*grown)[i] = std::move(shard);
  }
  const bool ownList = shards_.use_count() == 1;
  for (const auto& shard : current) {
    if (!shard) continue;
    if (ownList && shard.use_count() == 1) {
      // This table's own (no copy shares the list or the shard): its
      // entries move over without a copy.
      auto& owned = const_cast<Shard&>(*shard);
      while (!owned.empty()) {
        auto entry = owned.extract(owned.begin());
        fresh[hashOf(entry.key()) & (grown->size() - 1)]->insert(std::move(entry));
      }
      continue;
    }
    for (const auto& [id, stamp] : *shard) fresh[hashOf(id) & (grown->size() - 1)]->emplace(id, stamp);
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
  const std::shared_ptr<const Shard>& shard = list[shardOf(id)];
  if (!shard) return std::nullopt;
  const auto found = shard->find(id);
  if (found == shard->end()) return std::nullopt;
  return found->second;
}

bool MutationStamps::sameAs(const MutationStamps& other, std::string_view id) const {
  if (shards_ && shards_ == other.shards_) return true;  // one shared list: the same entries
  const Shards& mine = shards();
  const Shards& theirs = other.shards();
  if (!mine.empty() && mine.size() == theirs.size()) {
    const std::size_t shard = shardOf(id);
    if (mine[shard] == theirs[shard]) return true;  // still shared: the same entries
  }
  return get(id) == other.get(id);
}

void MutationStamps::insert_or_assign(std::string_view id, const support::Uuid& stamp) { (*this)[id] = stamp; }

support::Uuid& MutationStamps::operator[](std::string_view id) {
  if (!shards_) ownShards();
  Shard* shard = &writable(shardOf(id));
  if (const auto found = shard->find(id); found != shard->end()) return found->second;
  ++size_;
  if (size_ > shards().size() * kEntriesPerShard) {
    growIfNeeded();
    shard = &writable(shardOf(id));
  }
  return shard->emplace(std::string(id), support::Uuid{}).first->second;
}

std::size_t MutationStamps::erase(std::string_view id) {
  const Shards& list = shards();
  if (list.empty()) return 0;
  const std::size_t index = shardOf(id);
  if (!list[index] || list[index]->find(id) == list[index]->end()) return 0;
  Shard& shard = writable(index);
  shard.erase(shard.find(id));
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
    for (const auto& [id, stamp] : *as[i]) {
      if (b.get(id) != stamp) return false;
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
