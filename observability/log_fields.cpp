// The fields' sorted vector: lookups by binary search under the canonical
// order, an entry added in its keys' order (the common case) placed at the
// end after one comparison. While every key is ASCII (the usual record), keys
// compare as bytes: ASCII text is its own NFC form.

#include "observability/log_fields.h"

#include <algorithm>
#include <stdexcept>

#include "support/text.h"

namespace varn::observability {

namespace {

// An empty key counts as ASCII. The cast matters where char is signed: a byte such as 0xC3 would
// be negative there and would pass for ASCII.
bool asciiFieldKey(std::string_view key) {
  for (const char c : key) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// `a` sorts before `b`; `bytes`: both are ASCII.
bool fieldKeyBefore(std::string_view a, std::string_view b, bool bytes) {
  // Both branches order ASCII keys alike, so entries sorted as bytes stay sorted when a later
  // non-ASCII key switches the record to canonical comparison.
  return bytes ? a < b : support::canonicalCompare(a, b) < 0;
}

// The first block of a record's fields: most records have up to four.
constexpr std::size_t kFirstFieldCapacity = 4;

}  // namespace

LogFields::LogFields(std::initializer_list<value_type> entries) : entries_(entries) {
  // Copied in one block, then put in order if the list was not: equal keys
  // keep their list order, so the first of each stays.
  for (const value_type& entry : entries_) {
    if (!asciiFieldKey(entry.first)) asciiKeys_ = false;
  }
  const bool bytes = asciiKeys_;
  const auto before = [bytes](const value_type& a, const value_type& b) {
    return fieldKeyBefore(a.first, b.first, bytes);
  };
  // Looks for the first neighbours that are not strictly ascending, which catches equal keys as
  // well as misplaced ones. A list of none or one has no such pair and is finished here.
  if (std::adjacent_find(entries_.begin(), entries_.end(), [&before](const value_type& a, const value_type& b) {
        return !before(a, b);
      }) == entries_.end()) {
    return;
  }
  // For example {b:1, a:2, b:3} sorts to a:2, b:1, b:3, and the erase below then drops b:3.
  std::stable_sort(entries_.begin(), entries_.end(), before);
  // Equality is derived from the order rather than from the strings, so two spellings with one NFC
  // form count as duplicates.
  const auto same = [&before](const value_type& a, const value_type& b) { return !before(a, b) && !before(b, a); };
  entries_.erase(std::unique(entries_.begin(), entries_.end(), same), entries_.end());
}

LogFields::LogFields(const LogFields&) = default;
LogFields& LogFields::operator=(const LogFields&) = default;

// The new fields are built in full before the old ones are dropped, so a throw while copying
// leaves the record as it was.
LogFields& LogFields::operator=(std::initializer_list<value_type> entries) {
  *this = LogFields(entries);
  return *this;
}

// asciiKeys_ is left out on purpose: it can differ between records with equal entries, depending
// on what was erased before.
bool operator==(const LogFields& a, const LogFields& b) { return a.entries_ == b.entries_; }

// With keys b, d, f: "g" gives index 3, not found; "f" gives 2, found; "c" gives 1, not found.
// When not found, the index is where an insertion keeps the order.
LogFields::Place LogFields::locate(std::string_view key) const {
  const bool asciiKey = asciiFieldKey(key);
  const bool bytes = asciiKeys_ && asciiKey;
  if (entries_.empty()) return {0, false, asciiKey};
  const std::string& last = entries_.back().first;
  if (fieldKeyBefore(last, key, bytes)) return {entries_.size(), false, asciiKey};
  if (!fieldKeyBefore(key, last, bytes)) return {entries_.size() - 1, true, asciiKey};
  // Before the last entry.
  const auto stop = entries_.end() - 1;
  const auto at = std::lower_bound(entries_.begin(), stop, key, [bytes](const value_type& entry, std::string_view k) {
    return fieldKeyBefore(entry.first, k, bytes);
  });
  // Reaching `stop` means that the key falls just before the last entry, which is already known to
  // differ: "e" among b, d, f gives index 2, not found.
  const bool found = at != stop && !fieldKeyBefore(key, at->first, bytes);
  return {static_cast<std::size_t>(at - entries_.begin()), found, asciiKey};
}

// `place` must come from the current entries and be the entry's proper position, with its key
// absent: nothing is checked again here. Being an index, it survives the reserve, which would
// invalidate an iterator.
LogFields::iterator LogFields::insertAt(Place place, value_type&& entry) {
  if (entries_.capacity() == 0) entries_.reserve(kFirstFieldCapacity);
  // Cleared before the insertion: if that throws, a false mark only costs slower comparisons,
  // while a true one beside a non-ASCII key would break the order.
  if (!place.asciiKey) asciiKeys_ = false;
  return entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(place.index), std::move(entry));
}

bool LogFields::readyToAppend(const_iterator hint, std::string_view key) {
  if (hint != entries_.cend()) return false;
  const bool asciiKey = asciiFieldKey(key);
  // The comparison is strict, so a key equal to the last one is refused and the caller's ordinary
  // insert finds the duplicate.
  if (!entries_.empty() && !fieldKeyBefore(entries_.back().first, key, asciiKeys_ && asciiKey)) return false;
  if (entries_.capacity() == 0) entries_.reserve(kFirstFieldCapacity);
  if (!asciiKey) asciiKeys_ = false;
  return true;
}

std::pair<LogFields::iterator, bool> LogFields::assign(std::string key, PrivacyValue value) {
  const Place place = locate(key);
  if (place.found) {
    const iterator at = entries_.begin() + static_cast<std::ptrdiff_t>(place.index);
    at->second = std::move(value);
    return {at, false};
  }
  // The key is moved only after `locate` has read it; `place` holds no view of it.
  return {insertAt(place, value_type(std::move(key), std::move(value))), true};
}

// Whether the key was found does not matter here: among b and d, "c" gives d and "e" gives the
// end.
LogFields::iterator LogFields::lower_bound(std::string_view key) {
  return entries_.begin() + static_cast<std::ptrdiff_t>(locate(key).index);
}

LogFields::const_iterator LogFields::lower_bound(std::string_view key) const {
  return entries_.begin() + static_cast<std::ptrdiff_t>(locate(key).index);
}

LogFields::iterator LogFields::find(std::string_view key) {
  const Place place = locate(key);
  // The index of an absent key belongs to a neighbour or the end, so it must not be returned as a
  // match.
  return place.found ? entries_.begin() + static_cast<std::ptrdiff_t>(place.index) : entries_.end();
}

LogFields::const_iterator LogFields::find(std::string_view key) const {
  const Place place = locate(key);
  return place.found ? entries_.begin() + static_cast<std::ptrdiff_t>(place.index) : entries_.end();
}

PrivacyValue& LogFields::at(std::string_view key) {
  const iterator it = find(key);
  if (it == entries_.end()) throw std::out_of_range("LogFields::at: no field " + std::string(key));
  return it->second;
}

const PrivacyValue& LogFields::at(std::string_view key) const {
  const const_iterator it = find(key);
  if (it == entries_.end()) throw std::out_of_range("LogFields::at: no field " + std::string(key));
  return it->second;
}

PrivacyValue& LogFields::operator[](std::string_view key) {
  const Place place = locate(key);
  if (place.found) return entries_[place.index].second;
  // The key's string is made only when the field is missing; overwriting a present field copies no
  // key.
  return insertAt(place, value_type(std::string(key), PrivacyValue{}))->second;
}

std::pair<LogFields::iterator, bool> LogFields::insert(value_type entry) {
  const Place place = locate(entry.first);
  if (place.found) return {entries_.begin() + static_cast<std::ptrdiff_t>(place.index), false};
  return {insertAt(place, std::move(entry)), true};
}

LogFields::iterator LogFields::insert(const_iterator hint, value_type entry) {
  // Strictly between the hint's neighbours: it goes just there.
  const bool asciiKey = asciiFieldKey(entry.first);
  const bool bytes = asciiKeys_ && asciiKey;
  // The test for the beginning must come first, as std::prev has nothing to step back to there;
  // likewise the end is tested before `hint` is read below.
  const bool afterPrevious = hint == entries_.cbegin() || fieldKeyBefore(std::prev(hint)->first, entry.first, bytes);
  const bool beforeHint = hint == entries_.cend() || fieldKeyBefore(entry.first, hint->first, bytes);
  if (afterPrevious && beforeHint) {
    return insertAt(Place{static_cast<std::size_t>(hint - entries_.cbegin()), false, asciiKey}, std::move(entry));
  }
  // A wrong hint or a key equal to a neighbour ends here, where the full search settles it.
  return insert(std::move(entry)).first;
}

void LogFields::insert(std::initializer_list<value_type> entries) {
  // Copied straight into place (a list's entries are const); a list in its
  // keys' order is appended entry by entry.
  for (const value_type& entry : entries) {
    const bool asciiKey = asciiFieldKey(entry.first);
    if (entries_.empty() || fieldKeyBefore(entries_.back().first, entry.first, asciiKeys_ && asciiKey)) {
      entries_.push_back(entry);
      if (!asciiKey) asciiKeys_ = false;
      continue;
    }
    const Place place = locate(entry.first);
    // A key already present keeps its value, so the first of two equal keys in the list wins.
    if (place.found) continue;
    if (!place.asciiKey) asciiKeys_ = false;
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(place.index), entry);
  }
}

// Removing entries cannot disturb the order of the rest, and asciiKeys_ may stay as it is:
// canonical comparison is right for ASCII keys too.
LogFields::iterator LogFields::erase(const_iterator position) { return entries_.erase(position); }

LogFields::iterator LogFields::erase(const_iterator first, const_iterator last) { return entries_.erase(first, last); }

LogFields::size_type LogFields::erase(std::string_view key) {
  const Place place = locate(key);
  if (!place.found) return 0;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(place.index));
  return 1;
}

}  // namespace varn::observability
