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
  const Shards& current = shards();
  if (size_ <= current.size() * kEntriesPerShard) return;
  auto grown = std::make_shared<Shards>(current.size() * 2);
  std::vector<Shard*> fresh(grown->size(), nullptr);
  for (std::size_t i = 0; i < grown->size(); ++i) {
    auto shard = std::make_shared<Shard>();
    fresh[i] = shard.get();
    (*grown)[i] = std::move(shard);
  }
  for (const auto& shard : current) {
    if (!shard) continue;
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
  if (!get(id)) {
    ++size_;
    growIfNeeded();
    return writable(shardOf(id)).emplace(std::string(id), support::Uuid{}).first->second;
  }
  Shard& shard = writable(shardOf(id));
  return shard.find(id)->second;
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
