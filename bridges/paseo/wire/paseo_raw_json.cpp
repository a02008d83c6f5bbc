#include "bridges/paseo/wire/paseo_raw_json.h"
#include "support/json_library.h"

#include <cmath>

#include "support/text.h"

namespace varn::paseo {

namespace {

constexpr double kTwoPow63 = 9223372036854775808.0;

void mixHash(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 12) + (seed >> 4);
}

std::optional<std::int64_t> integralOf(double value) {
  if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
  if (!(value > -kTwoPow63 && value < kTwoPow63)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

}  // namespace

PaseoRawJSON PaseoRawJSON::string(std::string value) {
  PaseoRawJSON json;
  json.storage_ = std::make_shared<const std::string>(std::move(value));
  return json;
}

PaseoRawJSON PaseoRawJSON::number(double value) {
  PaseoRawJSON json;
  json.storage_ = value;
  return json;
}

PaseoRawJSON PaseoRawJSON::boolean(bool value) {
  PaseoRawJSON json;
  json.storage_ = value;
  return json;
}

PaseoRawJSON PaseoRawJSON::array(Array value) {
  PaseoRawJSON json;
  json.storage_ = std::make_shared<const Array>(std::move(value));
  return json;
}

PaseoRawJSON PaseoRawJSON::object(Object value) {
  PaseoRawJSON json;
  json.storage_ = std::make_shared<const Object>(std::move(value));
  return json;
}

PaseoRawJSON::Kind PaseoRawJSON::kind() const noexcept {
  switch (storage_.index()) {
    case 1: return Kind::boolean;
    case 2: return Kind::number;
    case 3: return Kind::string;
    case 4: return Kind::array;
    case 5: return Kind::object;
    default: return Kind::null;
  }
}

const std::string* PaseoRawJSON::stringValue() const noexcept {
  const auto* value = std::get_if<std::shared_ptr<const std::string>>(&storage_);
  return value ? value->get() : nullptr;
}

std::optional<double> PaseoRawJSON::doubleValue() const noexcept {
  const auto* value = std::get_if<double>(&storage_);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<bool> PaseoRawJSON::boolValue() const noexcept {
  const auto* value = std::get_if<bool>(&storage_);
  if (!value) return std::nullopt;
  return *value;
}

const PaseoRawJSON::Array* PaseoRawJSON::arrayValue() const noexcept {
  const auto* value = std::get_if<std::shared_ptr<const Array>>(&storage_);
  return value ? value->get() : nullptr;
}

const PaseoRawJSON::Object* PaseoRawJSON::objectValue() const noexcept {
  const auto* value = std::get_if<std::shared_ptr<const Object>>(&storage_);
  return value ? value->get() : nullptr;
}

support::Json PaseoRawJSON::plainValue() const {
  switch (kind()) {
    case Kind::string: return *stringValue();
    case Kind::number: return *doubleValue();
    case Kind::boolean: return *boolValue();
    case Kind::null: return nullptr;
    case Kind::array: {
      support::Json out = support::Json::array();
      for (const PaseoRawJSON& element : *arrayValue()) out.push_back(element.plainValue());
      return out;
    }
    case Kind::object: return json::plainObject(*objectValue());
  }
  return nullptr;
}

PaseoRawJSON PaseoRawJSON::fromJson(const support::Json& json) {
  using Type = support::Json::value_t;
  switch (json.type()) {
    case Type::boolean: return boolean(json.get<bool>());
    case Type::number_integer: return number(static_cast<double>(json.get<std::int64_t>()));
    case Type::number_unsigned: return number(static_cast<double>(json.get<std::uint64_t>()));
    case Type::number_float: return number(json.get<double>());
    case Type::string: return string(json.get_ref<const std::string&>());
    case Type::array: {
      Array elements;
      elements.reserve(json.size());
      for (const support::Json& element : json) elements.push_back(fromJson(element));
      return array(std::move(elements));
    }
    case Type::object: return object(json::objectFromJson(json));
    default: return PaseoRawJSON();  // null, binary, discarded
  }
}

std::optional<PaseoRawJSON> PaseoRawJSON::parse(std::string_view text) {
  if (text.size() > kMaxTextBytes) return std::nullopt;
  try {
    return fromJson(support::parseJson(text));
  } catch (const support::DecodeError&) {
    return std::nullopt;
  }
}

bool operator==(const PaseoRawJSON& a, const PaseoRawJSON& b) {
  using Kind = PaseoRawJSON::Kind;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::string: return support::canonicalEquals(*a.stringValue(), *b.stringValue());
    case Kind::number: return *a.doubleValue() == *b.doubleValue();
    case Kind::boolean: return *a.boolValue() == *b.boolValue();
    case Kind::null: return true;
    case Kind::array: return *a.arrayValue() == *b.arrayValue();
    case Kind::object: {
      const auto& left = *a.objectValue();
      const auto& right = *b.objectValue();
      if (left.size() != right.size()) return false;
      for (const auto& [key, value] : left) {
        auto found = right.find(key);
        if (found == right.end()) {
          // A key spelled with another, canonically equal, sequence of scalars.
          for (auto it = right.begin(); it != right.end(); ++it) {
            if (support::canonicalEquals(it->first, key)) {
              found = it;
              break;
            }
          }
        }
        if (found == right.end() || !(found->second == value)) return false;
      }
      return true;
    }
  }
  return false;
}

std::size_t PaseoRawJSON::hash() const noexcept {
  std::size_t seed = static_cast<std::size_t>(kind());
  switch (kind()) {
    case Kind::string: mixHash(seed, support::canonicalHash(*stringValue())); break;
    case Kind::number: {
      const double value = *doubleValue();
      mixHash(seed, std::hash<double>{}(value == 0 ? 0.0 : value));
      break;
    }
    case Kind::boolean: mixHash(seed, *boolValue() ? 1 : 2); break;
    case Kind::null: break;
    case Kind::array:
      mixHash(seed, arrayValue()->size());
      for (const PaseoRawJSON& element : *arrayValue()) mixHash(seed, element.hash());
      break;
    case Kind::object: {
      std::size_t members = 0;  // a sum: independent of member order
      for (const auto& [key, value] : *objectValue()) {
        std::size_t member = support::canonicalHash(key);
        mixHash(member, value.hash());
        members += member;
      }
      mixHash(seed, members);
      break;
    }
  }
  return seed;
}

namespace json {

std::optional<std::int64_t> integral(const PaseoRawJSON& value) noexcept {
  const auto number = value.doubleValue();
  if (!number) return std::nullopt;
  return integralOf(*number);
}

std::optional<std::int64_t> wholeNumber(const PaseoRawJSON& value) noexcept {
  const auto number = value.doubleValue();
  if (!number || !std::isfinite(*number) || *number < 0 || std::trunc(*number) != *number ||
      *number >= kTwoPow63) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*number);
}

std::optional<std::int64_t> integral(const support::Json& value) noexcept {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_float()) return integralOf(value.get<double>());
  return std::nullopt;
}

const PaseoRawJSON* member(const PaseoJsonObject& object, std::string_view key) noexcept {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &found->second;
}

const std::string* string(const PaseoJsonObject& object, std::string_view key) noexcept {
  const PaseoRawJSON* value = member(object, key);
  return value ? value->stringValue() : nullptr;
}

std::optional<std::string> optionalString(const PaseoJsonObject& object, std::string_view key) {
  const std::string* value = string(object, key);
  if (!value) return std::nullopt;
  return *value;
}

std::string stringOr(const PaseoJsonObject& object, std::string_view key, std::string_view fallback) {
  const std::string* value = string(object, key);
  return value ? *value : std::string(fallback);
}

std::optional<bool> boolean(const PaseoJsonObject& object, std::string_view key) noexcept {
  const PaseoRawJSON* value = member(object, key);
  return value ? value->boolValue() : std::nullopt;
}

const PaseoJsonObject* object(const PaseoJsonObject& object, std::string_view key) noexcept {
  const PaseoRawJSON* value = member(object, key);
  return value ? value->objectValue() : nullptr;
}

const PaseoRawJSON::Array* array(const PaseoJsonObject& object, std::string_view key) noexcept {
  const PaseoRawJSON* value = member(object, key);
  return value ? value->arrayValue() : nullptr;
}

std::optional<std::int64_t> integral(const PaseoJsonObject& object, std::string_view key) noexcept {
  const PaseoRawJSON* value = member(object, key);
  return value ? integral(*value) : std::nullopt;
}

bool isNullMember(const PaseoJsonObject& object, std::string_view key) noexcept {
  const PaseoRawJSON* value = member(object, key);
  return value && value->isNull();
}

bool has(const PaseoJsonObject& object, std::string_view key) noexcept { return member(object, key) != nullptr; }

PaseoJsonObject objectFromJson(const support::Json& json) {
  PaseoJsonObject members;
  if (!json.is_object()) return members;
  for (const auto& [key, value] : json.items()) members.emplace(key, PaseoRawJSON::fromJson(value));
  return members;
}

support::Json plainObject(const PaseoJsonObject& object) {
  support::Json out = support::Json::object();
  for (const auto& [key, value] : object) out[key] = value.plainValue();
  return out;
}

}  // namespace json

}  // namespace varn::paseo
