#pragma once
// The slot numbers of a list, found by an id each slot's element holds. The
// index keeps no copy of the ids, only numbers: an id is stored once, in its
// element, and the index of a long list is a few pages that stay in cache
// while the elements stream past (a load that files thousands of them).
//
// The list is the caller's and may grow or move its elements: the index holds
// numbers, not addresses. An element's id may change only while its slot is
// out of the index, and a slot goes into the index only once its element
// holds its id. `IdOf` reads an element's id as a `std::string_view`.
//
// Each indexed slot's hash is kept beside the index, so that growing the
// index reads no element, and a caller that files many slots at once can work
// out their hashes while the ids are at hand and file them in a pass of their
// own, over the index alone (`insert(slot, hash)`).
//
//   struct ByID { std::string_view operator()(const Row& row) const { return row.id; } };
//   std::vector<Row> rows;
//   support::SlotIndex<Row, ByID> index{rows};
//   rows.push_back(row);
//   index.insert(0);
//   if (const auto* slot = index.find("r1")) use(rows[*slot]);

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

namespace varn::support {

template <class Element, class IdOf>
class SlotIndex {
 public:
  using Slot = std::uint32_t;

  // An index over `slots`, which must outlive it and stay where it is.
  explicit SlotIndex(const std::vector<Element>& slots) : slots_(&slots), set_(0, Hash{&hashes_}, Equal{&slots}) {}
  SlotIndex(const SlotIndex&) = delete;
  SlotIndex& operator=(const SlotIndex&) = delete;

  // The slot whose element holds `id`, or null.
  const Slot* find(std::string_view id) const {
    const auto found = set_.find(id);
    return found == set_.end() ? nullptr : &*found;
  }
  bool contains(std::string_view id) const { return set_.contains(id); }
  // Files `slot` under its element's id; when another slot holds that id
  // already, files nothing and gives that slot and false.
  std::pair<Slot, bool> insert(std::size_t slot) { return insert(slot, hash(IdOf{}((*slots_)[slot]))); }
  // The same with `hash`, the hash of the slot's id.
  std::pair<Slot, bool> insert(std::size_t slot, std::size_t hash) {
    if (slot >= hashes_.size()) hashes_.resize(slot + 1);
    hashes_[slot] = hash;
    const auto [found, isNew] = set_.insert(static_cast<Slot>(slot));
    return {*found, isNew};
  }
  static std::size_t hash(std::string_view id) { return boost::hash<std::string_view>{}(id); }
  // Takes the id out of the index and gives the slot that held it.
  std::optional<Slot> erase(std::string_view id) {
    const auto found = set_.find(id);
    if (found == set_.end()) return std::nullopt;
    const Slot slot = *found;
    set_.erase(found);
    return slot;
  }
  void clear() {
    set_.clear();
    hashes_.clear();
  }
  void reserve(std::size_t count) {
    set_.reserve(count);
    hashes_.reserve(count);
  }
  std::size_t size() const { return set_.size(); }
  bool empty() const { return set_.empty(); }
  // The indexed slots, in no particular order.
  auto begin() const { return set_.begin(); }
  auto end() const { return set_.end(); }

 private:
  struct Hash {
    using is_transparent = void;
    const std::vector<std::size_t>* hashes;
    std::size_t operator()(std::string_view id) const { return SlotIndex::hash(id); }
    std::size_t operator()(Slot slot) const { return (*hashes)[slot]; }
  };
  struct Equal {
    using is_transparent = void;
    const std::vector<Element>* slots;
    std::string_view id(std::string_view id) const { return id; }
    std::string_view id(Slot slot) const { return IdOf{}((*slots)[slot]); }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return id(a) == id(b);
    }
  };

  const std::vector<Element>* slots_;
  std::vector<std::size_t> hashes_;  // by slot; an unindexed slot's is stale
  boost::unordered_flat_set<Slot, Hash, Equal> set_;
};

}  // namespace varn::support
