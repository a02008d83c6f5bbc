/*
 * Holds a JSON value as one variant: booleans and numbers are stored in place, while strings,
 * arrays and objects sit behind shared pointers to const, so copying a value shares its contents.
 * Text comes in through `parse`, which has the JSON library read it and `fromJson` rebuild the
 * tree; `plainValue` goes the other way. The typed readers convert nothing: a value of another
 * kind gives null or an empty optional. Lookups by key add to that, treating a non-object like an
 * object without the key. Equality and hashing are written as a pair and have to change together.
 */
#include "support/loose_json.h"
#include "support/json_library.h"

#include <cmath>

#include "support/text.h"

namespace varn::support {

namespace {

// The result depends on the order of the calls, because the shifted seed takes part in each step.
// Array hashing relies on this, and object hashing has to work around it.
void mixHash(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 12) + (seed >> 4);
}

}  // namespace

LooseJson LooseJson::string(std::string value) {
  LooseJson json;
  json.storage_ = std::make_shared<const std::string>(std::move(value));
  return json;
}

LooseJson LooseJson::number(double value) {
  LooseJson json;
  json.storage_ = value;
  return json;
}

LooseJson LooseJson::boolean(bool value) {
  LooseJson json;
  json.storage_ = value;
  return json;
}

LooseJson LooseJson::array(Array value) {
  LooseJson json;
  json.storage_ = std::make_shared<const Array>(std::move(value));
  return json;
}

LooseJson LooseJson::object(Object value) {
  LooseJson json;
  json.storage_ = std::make_shared<const Object>(std::move(value));
  return json;
}

LooseJson::Kind LooseJson::kind() const noexcept {
  // The numbers are positions in the variant's list of alternatives, so reordering that list
  // without this switch would make values report the wrong kind. Position 0, the state of a
  // default-constructed value, falls to the default branch. `plainValue`, `==` and `hash`
  // dereference the typed readers on the strength of this answer.
  switch (storage_.index()) {
    case 1: return Kind::boolean;
    case 2: return Kind::number;
    case 3: return Kind::string;
    case 4: return Kind::array;
    case 5: return Kind::object;
    default: return Kind::null;
  }
}

// The pointer is borrowed: the string lives as long as some copy of this value still shares it. An
// empty string gives a non-null pointer, so null means only that the kind is another.
const std::string* LooseJson::stringValue() const noexcept {
  const auto* value = std::get_if<std::shared_ptr<const std::string>>(&storage_);
  return value ? value->get() : nullptr;
}

std::optional<double> LooseJson::doubleValue() const noexcept {
  const auto* value = std::get_if<double>(&storage_);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<bool> LooseJson::boolValue() const noexcept {
  const auto* value = std::get_if<bool>(&storage_);
  if (!value) return std::nullopt;
  return *value;
}

const LooseJson::Array* LooseJson::arrayValue() const noexcept {
  const auto* value = std::get_if<std::shared_ptr<const Array>>(&storage_);
  return value ? value->get() : nullptr;
}

const LooseJson::Object* LooseJson::objectValue() const noexcept {
  const auto* value = std::get_if<std::shared_ptr<const Object>>(&storage_);
  return value ? value->get() : nullptr;
}

// Only a stored number is tried: the string "5" or the boolean true gives nothing, and `range` is
// not consulted for them.
std::optional<std::int64_t> LooseJson::integral(IntegerRange range) const noexcept {
  const auto* value = std::get_if<double>(&storage_);
  return value ? wholeInt64(*value, range) : std::nullopt;
}

const LooseJson* LooseJson::operator[](std::string_view key) const noexcept {
  const Object* members = objectValue();
  return members ? memberAt(*members, key) : nullptr;
}

const std::string* LooseJson::stringAt(std::string_view key) const noexcept {
  const Object* members = objectValue();
  return members ? stringAt(*members, key) : nullptr;
}

std::optional<std::string> LooseJson::optionalStringAt(std::string_view key) const {
  const Object* members = objectValue();
  return members ? optionalStringAt(*members, key) : std::nullopt;
}

// The fallback stands in for three cases: this is no object, the key is absent, or its value is no
// string. With {"name": 5} the fallback is returned; with {"name": ""} the empty string is.
std::string LooseJson::stringAtOr(std::string_view key, std::string_view fallback) const {
  const Object* members = objectValue();
  return members ? stringAtOr(*members, key, fallback) : std::string(fallback);
}

std::optional<bool> LooseJson::boolAt(std::string_view key) const noexcept {
  const Object* members = objectValue();
  return members ? boolAt(*members, key) : std::nullopt;
}

const LooseJson::Object* LooseJson::objectAt(std::string_view key) const noexcept {
  const Object* members = objectValue();
  return members ? objectAt(*members, key) : nullptr;
}

const LooseJson::Array* LooseJson::arrayAt(std::string_view key) const noexcept {
  const Object* members = objectValue();
  return members ? arrayAt(*members, key) : nullptr;
}

std::optional<std::int64_t> LooseJson::integralAt(std::string_view key, IntegerRange range) const noexcept {
  const Object* members = objectValue();
  return members ? integralAt(*members, key, range) : std::nullopt;
}

// True only for a key that is present with a null value: for {"a": null} it is true of "a" and
// false of "b".
bool LooseJson::isNullAt(std::string_view key) const noexcept {
  const Object* members = objectValue();
  return members && isNullAt(*members, key);
}

// The result points into `members` and lasts no longer than that entry. Unlike `==`, a miss here
// is final: no scan follows for a canonically equal spelling.
const LooseJson* LooseJson::memberAt(const Object& members, std::string_view key) noexcept {
  const auto found = members.find(key);
  return found == members.end() ? nullptr : &found->second;
}

const std::string* LooseJson::stringAt(const Object& members, std::string_view key) noexcept {
  const LooseJson* value = memberAt(members, key);
  return value ? value->stringValue() : nullptr;
}

std::optional<std::string> LooseJson::optionalStringAt(const Object& members, std::string_view key) {
  const std::string* value = stringAt(members, key);
  if (!value) return std::nullopt;
  return *value;
}

std::string LooseJson::stringAtOr(const Object& members, std::string_view key, std::string_view fallback) {
  const std::string* value = stringAt(members, key);
  return value ? *value : std::string(fallback);
}

std::optional<bool> LooseJson::boolAt(const Object& members, std::string_view key) noexcept {
  const LooseJson* value = memberAt(members, key);
  return value ? value->boolValue() : std::nullopt;
}

const LooseJson::Object* LooseJson::objectAt(const Object& members, std::string_view key) noexcept {
  const LooseJson* value = memberAt(members, key);
  return value ? value->objectValue() : nullptr;
}

const LooseJson::Array* LooseJson::arrayAt(const Object& members, std::string_view key) noexcept {
  const LooseJson* value = memberAt(members, key);
  return value ? value->arrayValue() : nullptr;
}

std::optional<std::int64_t> LooseJson::integralAt(const Object& members, std::string_view key,
                                                  IntegerRange range) noexcept {
  const LooseJson* value = memberAt(members, key);
  return value ? value->integral(range) : std::nullopt;
}

bool LooseJson::isNullAt(const Object& members, std::string_view key) noexcept {
  const LooseJson* value = memberAt(members, key);
  return value && value->isNull();
}

Json LooseJson::plainObject(const Object& members) {
  // Made an object explicitly, since a default Json is null and an object without members would
  // otherwise come out as null.
  Json out = Json::object();
  for (const auto& [key, value] : members) out[key] = value.plainValue();
  return out;
}

LooseJson::Object LooseJson::membersFromJson(const Json& json) {
  Object members;
  // Anything but an object gives no members, so a caller that must tell an array from {} has to
  // check the kind first.
  if (!json.is_object()) return members;
  for (const auto& [key, value] : json.items()) members.emplace(key, fromJson(value));
  return members;
}

Json LooseJson::plainValue() const {
  switch (kind()) {
    case Kind::string: return *stringValue();
    // Numbers leave as floating point even if they were read as integers, since a double is the
    // only form kept.
    case Kind::number: return *doubleValue();
    case Kind::boolean: return *boolValue();
    case Kind::null: return nullptr;
    case Kind::array: {
      Json out = Json::array();
      for (const LooseJson& element : *arrayValue()) out.push_back(element.plainValue());
      return out;
    }
    case Kind::object: return plainObject(*objectValue());
  }
  return nullptr;
}

LooseJson LooseJson::fromJson(const Json& json) {
  using Type = Json::value_t;
  switch (json.type()) {
    case Type::boolean: return boolean(json.get<bool>());
    // A double holds every integer only up to 2^53 in magnitude; past that the nearest one is
    // kept, so 9007199254740993 becomes 9007199254740992.
    case Type::number_integer: return number(static_cast<double>(json.get<std::int64_t>()));
    // Read as unsigned, because values above the int64 maximum would not survive the signed
    // branch.
    case Type::number_unsigned: return number(static_cast<double>(json.get<std::uint64_t>()));
    case Type::number_float: return number(json.get<double>());
    case Type::string: return string(json.get_ref<const std::string&>());
    case Type::array: {
      Array elements;
      elements.reserve(json.size());
      for (const Json& element : json) elements.push_back(fromJson(element));
      return array(std::move(elements));
    }
    case Type::object: return object(membersFromJson(json));
    default: return LooseJson();  // null, binary, discarded
  }
}

std::optional<LooseJson> LooseJson::parse(std::string_view text, const ParseOptions& options) {
  // Checked before parsing, so an oversized text costs no parse. The limit counts bytes, and a
  // text of exactly that size is accepted.
  if (text.size() > options.maxTextBytes) return std::nullopt;
  try {
    const Json json = parseJson(text);
    // Turns away bare scalars such as 5 or "a". Without this option the text null succeeds and
    // gives a LooseJson of kind null, which is not the empty optional of a failure.
    if (options.containersOnly && !json.is_object() && !json.is_array()) return std::nullopt;
    return fromJson(json);
  } catch (const DecodeError&) {
    // Only a DecodeError becomes an empty result; other exceptions, such as a failed allocation,
    // reach the caller.
    return std::nullopt;
  }
}

bool operator==(const LooseJson& a, const LooseJson& b) {
  using Kind = LooseJson::Kind;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    // Compares text by canonical equivalence and not by bytes: "é" as one scalar equals "e"
    // followed by a combining acute accent.
    case Kind::string: return canonicalEquals(*a.stringValue(), *b.stringValue());
    case Kind::number: return *a.doubleValue() == *b.doubleValue();
    case Kind::boolean: return *a.boolValue() == *b.boolValue();
    case Kind::null: return true;
    case Kind::array: return *a.arrayValue() == *b.arrayValue();
    case Kind::object: {
      const auto& left = *a.objectValue();
      const auto& right = *b.objectValue();
      // The loop below walks only the left side, so without this check {"a":1} would equal
      // {"a":1,"b":2}.
      if (left.size() != right.size()) return false;
      for (const auto& [key, value] : left) {
        // The direct lookup settles keys spelled alike; only a miss pays for the walk over the
        // right side.
        auto found = right.find(key);
        if (found == right.end()) {
          // A key spelled with another, canonically equal, sequence of scalars.
          for (auto it = right.begin(); it != right.end(); ++it) {
            if (canonicalEquals(it->first, key)) {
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

std::size_t LooseJson::hash() const noexcept {
  // Starting from the kind keeps null, which mixes in nothing more, apart from an empty array or
  // object.
  std::size_t seed = static_cast<std::size_t>(kind());
  switch (kind()) {
    case Kind::string: mixHash(seed, canonicalHash(*stringValue())); break;
    case Kind::number: {
      const double value = *doubleValue();
      // Since -0.0 == 0.0, both zeros are hashed as 0.0: values that compare equal must hash
      // equal. The canonical hashes of strings and keys serve the same rule.
      mixHash(seed, std::hash<double>{}(value == 0 ? 0.0 : value));
      break;
    }
    case Kind::boolean: mixHash(seed, *boolValue() ? 1 : 2); break;
    case Kind::null: break;
    case Kind::array:
      mixHash(seed, arrayValue()->size());
      // Elements are mixed in sequence, since [1,2] and [2,1] are unequal and should normally hash
      // apart.
      for (const LooseJson& element : *arrayValue()) mixHash(seed, element.hash());
      break;
    case Kind::object: {
      std::size_t members = 0;  // a sum: independent of member order
      for (const auto& [key, value] : *objectValue()) {
        std::size_t member = canonicalHash(key);
        // Key and value are joined before the sum, so that {"a":1,"b":2} and {"a":2,"b":1} do not
        // add up from the same parts.
        mixHash(member, value.hash());
        members += member;
      }
      mixHash(seed, members);
      break;
    }
  }
  return seed;
}

}  // namespace varn::support
