#pragma once
// The capture coding (observability/automation/ui_motion_capture.h): a
// record's keys in the order of its fields rather than sorted. Leaves, maps
// and objects of a hand-made form go through the shared JSON writer, so text
// escapes and numbers are written as everywhere else. It holds the JSON
// library: for .cpp files only (the capture writer's, and a host's that
// writes a capture of its own records).

#include <string>
#include <string_view>
#include <type_traits>

#include "support/json_codec.h"
#include "support/json_fields.h"
#include "support/type_traits.h"

namespace varn::observability::capture {

inline support::JsonOptions options() { return {.dateForm = support::DateForm::secondsSince2001}; }

template <class T>
void append(std::string& out, const T& value);

template <class M>
void appendField(std::string& out, bool& first, std::string_view key, const M& member) {
  if constexpr (support::IsOptional<M>::value) {
    if (!member) return;  // an absent optional is left out
  }
  if (!first) out.push_back(',');
  first = false;
  out += support::writeJson(support::Json(std::string(key)));
  out.push_back(':');
  if constexpr (support::IsOptional<M>::value) {
    append(out, *member);
  } else {
    append(out, member);
  }
}

template <class T>
void append(std::string& out, const T& value) {
  if constexpr (support::JsonRecord<T>) {
    out.push_back('{');
    bool first = true;
    support::applyFields(
        [&](const auto&... fields) { (appendField(out, first, fields.key, value.*(fields.member)), ...); },
        T::jsonFields());
    out.push_back('}');
  } else if constexpr (support::json::Sequence<T> && !std::is_same_v<T, std::string>) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      append(out, element);
    }
    out.push_back(']');
  } else {
    out += support::writeJson(support::encodeJson(value, options()));
  }
}

template <class T>
std::string text(const T& value) {
  std::string out;
  append(out, value);
  return out;
}

}  // namespace varn::observability::capture

namespace varn::observability {

// Declared in observability/automation/ui_motion_capture.h.
template <class Document>
  requires support::JsonRecord<Document>
std::string captureJSON(const Document& document) {
  return capture::text(document);
}

}  // namespace varn::observability
