#pragma once
// Internal: the spare nodes of a node-based standard container, kept after
// their entries are taken out (a few dozen at most) and refilled by the next
// insert, so that an index that holds a few entries at a time allocates
// nothing for them. Not thread-safe: its owner's lock guards it.

#include <cstddef>
#include <utility>
#include <vector>

namespace varn::connector {

template <class Container>
struct SpareNodes {
  static constexpr std::size_t kKept = 32;
  std::vector<typename Container::node_type> nodes;
  void keep(typename Container::node_type node) {
    if (node && nodes.size() < kKept) nodes.push_back(std::move(node));
  }
  // Inserts `value` into a set, in a spare node when there is one.
  template <class V>
  void insert(Container& set, V&& value) {
    if (nodes.empty()) {
      set.insert(std::forward<V>(value));
      return;
    }
    auto node = std::move(nodes.back());
    nodes.pop_back();
    node.value() = std::forward<V>(value);
    set.insert(std::move(node));
  }
  // Takes the entry at `it` out of a map and keeps its node, its value reset
  // first: what the value held is let go now, as an erase would, and `entry`
  // hands the node out again with a fresh value.
  void erase(Container& map, typename Container::iterator it) {
    it->second = typename Container::mapped_type{};
    keep(map.extract(it));
  }
  // The entry of `key` in a map, made in a spare node when missing (a node
  // kept through `erase` holds a fresh value).
  template <class K>
  auto& entry(Container& map, const K& key) {
    if (const auto found = map.find(key); found != map.end()) return found->second;
    return fresh(map, key);
  }
  // The same for a `key` the caller knows is missing (not looked up again).
  template <class K>
  auto& fresh(Container& map, const K& key) {
    if (nodes.empty()) return map.try_emplace(key).first->second;
    auto node = std::move(nodes.back());
    nodes.pop_back();
    node.key() = key;
    return map.insert(std::move(node)).position->second;
  }
};

}  // namespace varn::connector
