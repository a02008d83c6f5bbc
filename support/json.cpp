#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "support/base64.h"
#include "support/json_codec.h"
#include "support/json_text.h"
#include "support/utf8.h"
#include "support/whole_number.h"

namespace varn::support {

// --- DecodeError ------------------------------------------------------------------

DecodeError::DecodeError(DecodeErrorKind kind, std::string description)
    : Error(kind, description), kind_(kind), description_(std::move(description)) {}

DecodeError DecodeError::keyNotFound(std::string_view key) {
  DecodeError error(DecodeErrorKind::keyNotFound, "No value associated with key \"" + std::string(key) + "\".");
  error.prependKey(key);
  return error;
}

DecodeError DecodeError::valueNotFound(std::string_view expectedType) {
  return DecodeError(DecodeErrorKind::valueNotFound,
                     "Expected " + std::string(expectedType) + " value but found null instead.");
}

DecodeError DecodeError::typeMismatch(std::string description) {
  return DecodeError(DecodeErrorKind::typeMismatch, std::move(description));
}

DecodeError DecodeError::dataCorrupted(std::string description) {
  return DecodeError(DecodeErrorKind::dataCorrupted, std::move(description));
}

std::string DecodeError::pathText() const {
  std::string text;
  for (const auto& component : path_) {
    if (!text.empty() && component.front() != '[') text.push_back('.');
    text.append(component);
  }
  return text;
}

void DecodeError::prependKey(std::string_view key) {
  path_.insert(path_.begin(), std::string(key));
  refreshDetail();
}

void DecodeError::prependIndex(std::size_t index) {
  std::string component = "[";
  component.append(std::to_string(index)).push_back(']');
  path_.insert(path_.begin(), std::move(component));
  refreshDetail();
}

void DecodeError::refreshDetail() {
  setDetail(path_.empty() ? description_ : pathText() + ": " + description_);
}

// --- numbers ------------------------------------------------------------------------

std::string formatJsonDouble(double value) {
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  const double magnitude = std::fabs(value);
  constexpr double kTwoPow53 = 9007199254740992.0;
  char buffer[64];
  if (magnitude >= 1e-4 && magnitude < kTwoPow53) {
    if (value == std::trunc(value)) {
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value));
      return std::string(buffer, end);
    }
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, end);
  }
  // Shortest digits in scientific form, then the platform's exponent layout:
  // a sign and at least two digits ("1e-05", "1.5e+300").
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string text(buffer, end);
  const auto e = text.find('e');
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  char sign = '+';
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    sign = exponent[0];
    exponent.erase(0, 1);
  }
  std::string result = mantissa;
  result.push_back('e');
  result.push_back(sign);
  if (exponent.size() < 2) result.push_back('0');
  result.append(exponent);
  return result;
}

// --- writing --------------------------------------------------------------------------

namespace {

void writeString(std::string& out, std::string_view raw, const JsonWriteStyle& style) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string sanitized = isValidUtf8(raw) ? std::string() : sanitizeUtf8(raw);
  const std::string_view text = sanitized.empty() ? raw : std::string_view(sanitized);
  out.push_back('"');
  // Runs of characters written as they stand go out in one append each.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && (c != '/' || !style.escapeSlashes)) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '/': out.append("\\/"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void newline(std::string& out, const JsonWriteStyle& style, int depth) {
  if (!style.pretty) return;
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void writeValue(std::string& out, const Json& value, const JsonWriteStyle& style, int depth) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out.append("null");
      break;
    case Json::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      break;
    case Json::value_t::number_integer:
      out.append(std::to_string(value.get<std::int64_t>()));
      break;
    case Json::value_t::number_unsigned:
      out.append(std::to_string(value.get<std::uint64_t>()));
      break;
    case Json::value_t::number_float: {
      const double v = value.get<double>();
      if (!std::isfinite(v)) raise(JsonWriteError::invalidValue, "a JSON number must be finite");
      out.append(formatJsonDouble(v));
      break;
    }
    case Json::value_t::string:
      writeString(out, value.get_ref<const std::string&>(), style);
      break;
    case Json::value_t::binary:
      writeString(out, base64Encode(ByteView(value.get_binary().data(), value.get_binary().size())), style);
      break;
    case Json::value_t::array: {
      const auto& array = value.get_ref<const Json::array_t&>();
      out.push_back('[');
      for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) out.push_back(',');
        newline(out, style, depth + 1);
        writeValue(out, array[i], style, depth + 1);
      }
      if (!array.empty()) newline(out, style, depth);
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      const auto& object = value.get_ref<const Json::object_t&>();
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : object) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, style, depth + 1);
        writeString(out, key, style);
        out.append(style.pretty ? " : " : ":");
        writeValue(out, member, style, depth + 1);
      }
      if (!object.empty()) newline(out, style, depth);
      out.push_back('}');
      break;
    }
  }
}

// The deepest nesting of arrays and objects, outside strings; stops counting
// once past `limit`.
std::size_t nestingDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) { writeString(out, text, JsonWriteStyle{}); }

std::string writeJson(const Json& value, const JsonWriteStyle& style) {
  std::string out;
  writeValue(out, value, style, 0);
  return out;
}

Json parseJson(std::string_view text) {
  if (nestingDepth(text, kMaxJsonDepth) > kMaxJsonDepth) {
    throw DecodeError::dataCorrupted("The given data was not valid JSON: nesting too deep.");
  }
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) throw DecodeError::dataCorrupted("The given data was not valid JSON.");
  return value;
}

// --- typed access ---------------------------------------------------------------------

std::optional<std::int64_t> wholeInt64(const Json& value, Int64Range range) noexcept {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    const bool out = (range == Int64Range::nonNegative && v < 0) ||
                     (range == Int64Range::open && v == std::numeric_limits<std::int64_t>::min());
    return out ? std::nullopt : std::optional<std::int64_t>(v);
  }
  if (value.is_number_float()) return wholeInt64(value.get<double>(), range);
  return std::nullopt;
}

namespace json {

std::string_view typeDescription(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "a dictionary";
    default: return "an unknown value";
  }
}

void throwTypeMismatch(std::string_view expected, const Json& found) {
  if (found.is_null()) throw DecodeError::valueNotFound(expected);
  throw DecodeError::typeMismatch("Expected to decode " + std::string(expected) + " but found " +
                                  std::string(typeDescription(found)) + " instead.");
}

const std::string& expectString(const Json& value) {
  if (!value.is_string()) throwTypeMismatch("String", value);
  return value.get_ref<const std::string&>();
}

const Json::object_t& expectObject(const Json& value) {
  if (!value.is_object()) throwTypeMismatch("Dictionary<String, Any>", value);
  return value.get_ref<const Json::object_t&>();
}

const Json::array_t& expectArray(const Json& value) {
  if (!value.is_array()) throwTypeMismatch("Array<Any>", value);
  return value.get_ref<const Json::array_t&>();
}

bool expectBool(const Json& value) {
  if (!value.is_boolean()) throwTypeMismatch("Bool", value);
  return value.get<bool>();
}

double expectDouble(const Json& value) {
  if (!value.is_number()) throwTypeMismatch("Double", value);
  return value.get<double>();
}

namespace {

std::string numberText(const Json& value) { return writeJson(value); }

}  // namespace

std::int64_t expectInt64(const Json& value, std::string_view typeName) {
  if (const auto whole = wholeInt64(value)) return *whole;
  if (!value.is_number()) throwTypeMismatch(typeName, value);
  throw DecodeError::dataCorrupted("Parsed JSON number <" + numberText(value) + "> does not fit in " +
                                   std::string(typeName) + ".");
}

std::uint64_t expectUInt64(const Json& value, std::string_view typeName) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() || value.is_number_float()) {
    const double d = value.is_number_float() ? value.get<double>() : static_cast<double>(value.get<std::int64_t>());
    if (std::trunc(d) != d || d < 0 || d >= 18446744073709551616.0) {
      throw DecodeError::dataCorrupted("Parsed JSON number <" + numberText(value) + "> does not fit in " +
                                       std::string(typeName) + ".");
    }
    if (value.is_number_integer()) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return static_cast<std::uint64_t>(d);
  }
  throwTypeMismatch(typeName, value);
}

Json encodeDate(Date date, const JsonOptions& options) {
  // The text forms count whole milliseconds in 64 bits: a date outside that
  // range (or not a number at all) has no text, and must not be guessed at.
  constexpr double kTextRangeSeconds = 9.2e15;
  if (options.dateForm != DateForm::secondsSince2001 &&
      !(std::fabs(date.unixSeconds()) < kTextRangeSeconds)) {
    raise(JsonWriteError::invalidValue, "a date written as text must be finite and within range");
  }
  switch (options.dateForm) {
    case DateForm::secondsSince2001: return Json(date.secondsSince2001);
    case DateForm::iso8601: return Json(formatIso8601(date, false));
    case DateForm::iso8601Milliseconds: return Json(formatIso8601(date, true));
  }
  return Json(date.secondsSince2001);
}

namespace {

// "yyyy-MM-ddTHH:mm:ss.SSSZ" and nothing else: the millisecond form reads
// back only what it writes, so a document's dates compare byte for byte.
bool hasMillisecondShape(std::string_view text) {
  const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  return text.size() == 24 && text[19] == '.' && digit(20) && digit(21) && digit(22) && text[23] == 'Z';
}

}  // namespace

Date decodeDate(const Json& value, const JsonOptions& options) {
  if (options.dateForm == DateForm::secondsSince2001) return Date{expectDouble(value)};
  const std::string& text = expectString(value);
  if (options.dateForm == DateForm::iso8601Milliseconds) {
    auto date = hasMillisecondShape(text) ? parseIso8601(text, true) : std::nullopt;
    if (!date) throw DecodeError::dataCorrupted("invalid ISO8601 date: " + text);
    return *date;
  }
  auto date = parseIso8601(text, false);
  if (!date) throw DecodeError::dataCorrupted("Expected date string to be ISO8601-formatted.");
  return *date;
}

Json encodeBytes(const std::vector<std::uint8_t>& bytes) { return Json(base64Encode(bytes)); }

std::vector<std::uint8_t> decodeBytes(const Json& value) {
  auto bytes = base64Decode(expectString(value));
  if (!bytes) throw DecodeError::dataCorrupted("Encountered Data is not valid Base64.");
  return std::move(*bytes);
}

}  // namespace json
}  // namespace varn::support
