#pragma once
// A value kept out of line: `Indirect<T>` owns one heap-allocated T and
// behaves as the T itself (copies copy it, equality compares it, the hash and
// the JSON form are its own), while moving it moves only the pointer.
//
// A payload enumeration whose cases differ much in size is as large as its
// largest case; keeping the rare large payloads indirect lets the common small
// cases stay small.
//
// A moved-from Indirect is empty, like a moved-from unique_ptr: it may be
// assigned to, compared or destroyed, and `get()` answers null; reading it
// through `*` or `->` is a programming fault.

#include <cassert>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "support/json_fwd.h"

namespace varn::domain {

template <class T>
class Indirect {
 public:
  using ValueType = T;

  Indirect() : value_(std::make_unique<T>()) {}
  Indirect(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: holds the value as it is
  Indirect(const Indirect& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Indirect(Indirect&& other) noexcept = default;
  Indirect& operator=(const Indirect& other) {
    if (this == &other) return *this;
    if (value_ && other.value_) {
      *value_ = *other.value_;  // reuses this allocation and its members' capacity
    } else {
      value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    }
    return *this;
  }
  Indirect& operator=(Indirect&& other) noexcept = default;
  ~Indirect() = default;

  const T& operator*() const {
    assert(value_);
    return *value_;
  }
  T& operator*() {
    assert(value_);
    return *value_;
  }
  const T* operator->() const { return &**this; }
  T* operator->() { return &**this; }
  // The value, or null once moved from.
  const T* get() const { return value_.get(); }
  T* get() { return value_.get(); }

  // Equal when both hold equal values (or both were moved from).
  friend bool operator==(const Indirect& a, const Indirect& b) {
    if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
    return *a.value_ == *b.value_;
  }

 private:
  std::unique_ptr<T> value_;
};

// The JSON form is the value's own. Declared here, defined in
// domain/indirect_json.h, which only the .cpp that owns a record holding an
// Indirect includes, so the codec is compiled there once.
template <class T>
support::Json varnToJson(const Indirect<T>& value, const support::JsonOptions& options);
template <class T>
void varnFromJson(const support::Json& json, Indirect<T>& value, const support::JsonOptions& options);

}  // namespace varn::domain

template <class T>
struct std::hash<varn::domain::Indirect<T>> {
  std::size_t operator()(const varn::domain::Indirect<T>& value) const noexcept {
    const T* held = value.get();
    return held ? std::hash<T>{}(*held) : 0;
  }
};
