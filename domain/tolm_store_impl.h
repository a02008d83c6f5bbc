#pragma once
// Shared internals of the conversation store's source files (not a public
// header): termination handlers that remove a subscription later, and small
// helpers over domain values.

#include <boost/asio/post.hpp>

#include <string>
#include <string_view>
#include <type_traits>

#include "domain/tolm_store.h"

namespace varn::domain {

namespace store_detail {

// A stream termination handler that, unless the store is gone, runs `remove`
// on the store's strand later (never inside the terminating call).
template <class F>
auto removeOnTermination(std::weak_ptr<TolmStore> weak, TolmStore::Strand strand, F remove) {
  return [weak = std::move(weak), strand = std::move(strand), remove = std::move(remove)](support::StreamTermination) {
    if (weak.expired()) return;
    boost::asio::post(strand, [weak, remove] {
      if (auto store = weak.lock()) remove(*store);
    });
  };
}

inline bool sameAgent(std::string_view a, std::string_view b) { return textEquals(a, b); }

// Same scope and value.
inline bool sameCoordinate(const std::optional<TranscriptCoordinate>& a, const std::optional<TranscriptCoordinate>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->value == b->value && textEquals(a->scope, b->scope));
}

// The key of an attention source's conversation.
inline const std::string& factAgent(const AttentionFact& fact) { return fact.source.id.key.agentID; }

}  // namespace store_detail

}  // namespace varn::domain
