#include "store/snapshot_read.h"

namespace varn::store {

MutationStamps::MutationStamps(std::initializer_list<std::pair<const std::string, support::Uuid>> entries) {
  for (const auto& [id, stamp] : entries) insert_or_assign(id, stamp);
}

std::size_t MutationStamps::shardOf(std::string_view id) {
  const std::size_t h = support::canonicalHash(id);
  return (h ^ (h >> 23) ^ (h >> 47)) % kShards;
}

MutationStamps::Shard& MutationStamps::writable(std::size_t shard) {
  std::shared_ptr<const Shard>& slot = shards_[shard];
  if (!slot) {
    slot = std::make_shared<Shard>();
  } else if (slot.use_count() > 1) {
    slot = std::make_shared<Shard>(*slot);  // shared with a copy: copied before the first write
  }
  return const_cast<Shard&>(*slot);  // made here as a mutable Shard, owned by this table alone
}

std::optional<support::Uuid> MutationStamps::get(std::string_view id) const {
  const std::shared_ptr<const Shard>& shard = shards_[shardOf(id)];
  if (!shard) return std::nullopt;
  const auto found = shard->find(id);
  if (found == shard->end()) return std::nullopt;
  return found->second;
}

bool MutationStamps::sameAs(const MutationStamps& other, std::string_view id) const {
  const std::size_t shard = shardOf(id);
  if (shards_[shard] == other.shards_[shard]) return true;  // still shared: the same entries
  return get(id) == other.get(id);
}

void MutationStamps::insert_or_assign(std::string_view id, const support::Uuid& stamp) { (*this)[id] = stamp; }

support::Uuid& MutationStamps::operator[](std::string_view id) {
  Shard& shard = writable(shardOf(id));
  auto found = shard.find(id);
  if (found == shard.end()) {
    found = shard.emplace(std::string(id), support::Uuid{}).first;
    ++size_;
  }
  return found->second;
}

std::size_t MutationStamps::erase(std::string_view id) {
  const std::size_t index = shardOf(id);
  if (!shards_[index] || shards_[index]->find(id) == shards_[index]->end()) return 0;
  Shard& shard = writable(index);
  shard.erase(shard.find(id));
  --size_;
  return 1;
}

void MutationStamps::clear() {
  for (auto& shard : shards_) shard.reset();
  size_ = 0;
}

bool operator==(const MutationStamps& a, const MutationStamps& b) {
  if (a.size_ != b.size_) return false;
  for (std::size_t i = 0; i < MutationStamps::kShards; ++i) {
    if (a.shards_[i] == b.shards_[i] || !a.shards_[i]) continue;
    for (const auto& [id, stamp] : *a.shards_[i]) {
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
