#pragma once
// A log record's structured fields: texts by key, each value carrying its own
// privacy mark.
//
// `LogFields` keeps its entries in one vector sorted by the keys' canonical
// (NFC) order, which is the order of a line's "fields" object. A record has a
// handful of fields, mostly added in their keys' order, so the vector costs
// one block where a tree would take a node per field. It offers the part of
// std::map's interface that the code uses, with the map's meaning: keys whose
// NFC forms are equal are one key (the first spelling is kept), insert,
// emplace and try_emplace keep an entry already present, operator[] and
// insert_or_assign overwrite it. Unlike a map's, an insert or an erase moves
// the entries after it: iterators and references into the fields are valid
// only until the next insert or erase.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace varn::observability {

// A field value that may be written to the log.
struct PublicValue {
  static constexpr std::string_view kCaseName = "public_";
  std::string text;
  friend bool operator==(const PublicValue&, const PublicValue&) = default;
};

// A field value that is never written: the line shows "<redacted>" instead.
struct PrivateValue {
  static constexpr std::string_view kCaseName = "private_";
  std::string text;
  friend bool operator==(const PrivateValue&, const PrivateValue&) = default;
};

using PrivacyValue = std::variant<PublicValue, PrivateValue>;

inline PrivacyValue public_(std::string text) { return PublicValue{std::move(text)}; }
inline PrivacyValue private_(std::string text) { return PrivateValue{std::move(text)}; }

class LogFields {
 public:
  using key_type = std::string;
  using mapped_type = PrivacyValue;
  using value_type = std::pair<std::string, PrivacyValue>;
  using size_type = std::size_t;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  LogFields() = default;
  // As a map built from the list: the first entry of a key wins.
  LogFields(std::initializer_list<value_type> entries);
  template <class InputIt>
  LogFields(InputIt first, InputIt last) {
    insert(first, last);
  }
  LogFields(const LogFields&);
  LogFields(LogFields&&) noexcept = default;
  LogFields& operator=(const LogFields&);
  LogFields& operator=(LogFields&&) noexcept = default;
  LogFields& operator=(std::initializer_list<value_type> entries);
  // Inline: most records that are built and dropped have no fields.
  ~LogFields() = default;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const_iterator cbegin() const { return entries_.cbegin(); }
  const_iterator cend() const { return entries_.cend(); }

  bool empty() const { return entries_.empty(); }
  size_type size() const { return entries_.size(); }
  void clear() {
    entries_.clear();
    asciiKeys_ = true;
  }
  // Room for `count` entries without another block.
  void reserve(size_type count) { entries_.reserve(count); }

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  size_type count(std::string_view key) const { return find(key) == end() ? 0 : 1; }
  bool contains(std::string_view key) const { return find(key) != end(); }
  // The first entry whose key is not before `key`.
  iterator lower_bound(std::string_view key);
  const_iterator lower_bound(std::string_view key) const;
  // Throws std::out_of_range when `key` is absent.
  PrivacyValue& at(std::string_view key);
  const PrivacyValue& at(std::string_view key) const;
  // The value of `key`, a default one (an empty public text) added when absent.
  PrivacyValue& operator[](std::string_view key);

  // Adds the entry unless its key is present; the entry of the key either way.
  std::pair<iterator, bool> insert(value_type entry);
  // The same, trying just before `hint` first (at the end: one comparison).
  iterator insert(const_iterator hint, value_type entry);
  void insert(std::initializer_list<value_type> entries);
  template <class InputIt>
  void insert(InputIt first, InputIt last) {
    for (; first != last; ++first) insert(value_type(*first));
  }
  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    return insert(value_type(std::forward<Args>(args)...));
  }
  template <class... Args>
  iterator emplace_hint(const_iterator hint, Args&&... args) {
    return insert(hint, value_type(std::forward<Args>(args)...));
  }
  // A key and a value: made in place when they go at the end.
  template <class K, class V>
    requires std::is_convertible_v<const K&, std::string_view>
  iterator emplace_hint(const_iterator hint, K&& key, V&& value) {
    if (!readyToAppend(hint, key)) return insert(hint, value_type(std::forward<K>(key), std::forward<V>(value)));
    entries_.emplace_back(std::forward<K>(key), std::forward<V>(value));
    return entries_.end() - 1;
  }
  // Adds (key, value made of `args`) unless the key is present; `args` are
  // not used when it is.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(std::string key, Args&&... args) {
    const Place place = locate(key);
    if (place.found) return {entries_.begin() + static_cast<std::ptrdiff_t>(place.index), false};
    return {insertAt(place, value_type(std::move(key), PrivacyValue(std::forward<Args>(args)...))), true};
  }
  // Adds the entry, or replaces the value of a key already present (its
  // first spelling kept).
  template <class M>
  std::pair<iterator, bool> insert_or_assign(std::string key, M&& value) {
    return assign(std::move(key), PrivacyValue(std::forward<M>(value)));
  }

  iterator erase(const_iterator position);
  iterator erase(const_iterator first, const_iterator last);
  size_type erase(std::string_view key);

  // Equal entries in the same order: the same keys, spelled alike, and values.
  friend bool operator==(const LogFields& a, const LogFields& b);

 private:
  struct Place {
    std::size_t index;
    bool found;
    bool asciiKey;  // the key looked for is ASCII
  };
  // Where `key` is (found) or goes; the last entry is tried first.
  Place locate(std::string_view key) const;
  iterator insertAt(Place place, value_type&& entry);
  // True when an entry of `key` given `hint` goes at the end; then room is
  // made for it and the key's ASCII mark taken.
  bool readyToAppend(const_iterator hint, std::string_view key);
  std::pair<iterator, bool> assign(std::string key, PrivacyValue value);

  std::vector<value_type> entries_;
  // Every key is ASCII (an erase may leave it false): keys then compare as
  // bytes, which is their canonical order.
  bool asciiKeys_ = true;
};

}  // namespace varn::observability
