#include "connector/ingress/frame_document.h"
#include "support/json_library.h"

#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/error.h"
#include "support/utf8.h"

namespace varn::connector::ingress_detail {

namespace {

using support::Json;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A recursive-descent reader over the text; every step answers false at the
// first byte that breaks the grammar.
class FrameReader {
 public:
  explicit FrameReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool document(Json& out) {
    // A byte-order mark is taken at the very start, as the general parser does.
    if (end_ - at_ >= 3 && static_cast<unsigned char>(at_[0]) == 0xEF && static_cast<unsigned char>(at_[1]) == 0xBB &&
        static_cast<unsigned char>(at_[2]) == 0xBF) {
      at_ += 3;
    }
    skipSpace();
    if (!value(out, 0)) return false;
    valueRead_ = true;
    skipSpace();
    return at_ == end_;
  }

  // The command envelope's shape only (see readCommandFrameFields); false
  // for anything else, at the first byte that leaves the shape.
  bool commandEnvelope(CommandFrameFields& out) {
    skipSpace();
    bool version = false;
    bool eco = false;
    bool command = false;
    const bool read = members([&](std::string_view key) {
      if (key == "v" && !version) return version = literal("1") && (at_ == end_ || !isNumberByte(*at_));
      if (key == "eco" && !eco) return eco = quoted(out.eco);
      if (key == "command" && !command) return command = commandBody(out);
      return false;
    });
    if (!read || !version || !eco || !command) return false;
    skipSpace();
    return at_ == end_;
  }

  // Whether the reader stopped at a NUL byte after the value: the general
  // parser ends its input there (and counts the depth of all the text), so
  // such a text is left to it.
  bool stoppedAtNul() const { return valueRead_ && at_ != end_ && *at_ == '\0'; }

 private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // Most calls find no space at all: a byte above the space ends the run
  // with one compare, and the position is written back only after a run.
  void skipSpace() {
    const char* at = at_;
    if (at == end_ || static_cast<unsigned char>(*at) > ' ' || !isSpace(*at)) return;
    do {
      ++at;
    } while (at != end_ && isSpace(*at));
    at_ = at;
  }

  // Takes `c` after any space before it (as written compactly, right at
  // the reader).
  bool punctuation(char c) {
    if (at_ == end_ || *at_ != c) {
      skipSpace();
      if (at_ == end_ || *at_ != c) return false;
    }
    ++at_;
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  static bool isNumberByte(char c) { return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'; }

  bool quoted(std::string& out) { return at_ != end_ && *at_ == '"' && string(out); }

  // A string read as a view: of the text itself when it holds nothing to
  // unescape (keys mostly), else of `scratch`, which holds it unescaped.
  bool quotedView(std::string& scratch, std::string_view& out) {
    if (at_ == end_ || *at_ != '"') return false;
    const char* start = at_ + 1;
    const char* stop = plainRunEnd(start, end_);
    if (stop != end_ && *stop == '"') {
      out = std::string_view(start, static_cast<std::size_t>(stop - start));
      at_ = stop + 1;
      return true;
    }
    scratch.clear();
    if (!string(scratch)) return false;
    out = scratch;
    return true;
  }

  // An object's members, each handed to `member` with the reader at its value
  // (which `member` reads, answering false to leave the shape).
  template <class Member>
  bool members(Member&& member) {
    if (at_ == end_ || *at_ != '{') return false;
    ++at_;
    skipSpace();
    if (at_ != end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    std::string scratch;
    while (true) {
      std::string_view key;
      if (!quotedView(scratch, key) || !punctuation(':')) return false;
      skipSpace();
      if (!member(key)) return false;
      // Written compactly, the comma or the closing brace stands right after
      // the value: space is looked for only when neither does.
      char next = at_ != end_ ? *at_ : '\0';
      if (next != ',' && next != '}') {
        skipSpace();
        if (at_ == end_) return false;
        next = *at_;
      }
      if (next == '}') {
        ++at_;
        return true;
      }
      if (next != ',') return false;
      ++at_;
      skipSpace();
    }
  }

  bool commandBody(CommandFrameFields& out) {
    bool kase = false;
    bool agentID = false;
    bool text = false;
    bool attachments = false;
    const bool read = members([&](std::string_view key) {
      if (key == "case" && !kase) {
        std::string scratch;
        std::string_view name;
        return kase = quotedView(scratch, name) && name == "sendMessage";
      }
      if (key == "agentID" && !agentID) return agentID = quoted(out.agentID);
      if (key == "text" && !text) return text = quoted(out.text);
      if (key == "messageID" && !out.messageID) return quoted(out.messageID.emplace());
      if (key == "agent" && !out.agent) return quoted(out.agent.emplace());
      if (key == "attachments" && !attachments) {
        if (at_ == end_ || *at_ != '[') return false;
        ++at_;
        skipSpace();
        if (at_ == end_ || *at_ != ']') return false;
        ++at_;
        return attachments = true;
      }
      return false;
    });
    return read && kase && agentID && text;
  }

  bool value(Json& out, std::size_t depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        out = Json::string_t();
        return string(out.get_ref<Json::string_t&>());
      }
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default: return number(out);
    }
  }

  bool object(Json& out, std::size_t depth) {
    if (depth > support::kMaxJsonDepth) return false;
    out = Json::object();
    auto& entries = out.get_ref<Json::object_t&>();
    // A repeated key keeps its last value, in the key's sorted place.
    return members([&](std::string_view key) { return value(entries[std::string(key)], depth); });
  }

  bool array(Json& out, std::size_t depth) {
    if (depth > support::kMaxJsonDepth) return false;
    ++at_;
    out = Json::array();
    auto& elements = out.get_ref<Json::array_t&>();
    skipSpace();
    if (at_ != end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    while (true) {
      elements.emplace_back();
      if (!value(elements.back(), depth)) return false;
      skipSpace();
      if (at_ == end_) return false;
      if (*at_ == ']') {
        ++at_;
        return true;
      }
      if (*at_ != ',') return false;
      ++at_;
      skipSpace();
    }
  }

  // Where the run of plain bytes from `at` ends: at the first control byte,
  // byte above 0x7F, quote or backslash, or at `end`. Eight bytes are tested
  // at once: a byte's high bit in `stop` is set for each byte of those kinds
  // (a borrow can set it above the first such byte, never below, so the
  // lowest set bit is exact).
  static const char* plainRunEnd(const char* at, const char* end) {
#if defined(__SSE2__)
    // Sixteen at once where the text has them: a signed compare below 0x20
    // takes the control bytes and, as negative, those above 0x7F.
    while (end - at >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i stop =
          _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                       _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
      if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop)); mask != 0) {
        return at + std::countr_zero(mask);
      }
      at += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t ones = 0x0101010101010101;
      constexpr std::uint64_t high = 0x8080808080808080;
      while (end - at >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, sizeof word);
        const std::uint64_t quote = word ^ (ones * '"');
        const std::uint64_t backslash = word ^ (ones * '\\');
        const std::uint64_t stop = (((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) |
                                    ((backslash - ones) & ~backslash) | word) &
                                   high;
        if (stop != 0) return at + std::countr_zero(stop) / 8;
        at += 8;
      }
    }
    while (at != end) {
      const auto c = static_cast<unsigned char>(*at);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++at;
    }
    return at;
  }

  // After the opening quote: plain runs are appended whole; escapes and
  // multi-byte sequences are checked one by one (well-formed UTF-8 only:
  // support::decodeUtf8Scalar's rule).
  bool string(std::string& out) {
    ++at_;
    while (true) {
      const char* run = at_;
      at_ = plainRunEnd(at_, end_);
      out.append(run, at_);
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return false;
      } else if (!multiByte(out)) {
        return false;
      }
    }
  }

  bool escape(std::string& out) {
    ++at_;
    if (at_ == end_) return false;
    const char c = *at_++;
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t first = 0;
    if (!codeUnit(first)) return false;
    if (first >= 0xDC00 && first <= 0xDFFF) return false;
    if (first >= 0xD800 && first <= 0xDBFF) {
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
      at_ += 2;
      std::uint32_t second = 0;
      if (!codeUnit(second) || second < 0xDC00 || second > 0xDFFF) return false;
      first = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }
    support::appendUtf8(out, static_cast<char32_t>(first));
    return true;
  }

  bool codeUnit(std::uint32_t& unit) {
    if (end_ - at_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexValue(at_[i]);
      if (digit < 0) return false;
      unit = (unit << 4) | static_cast<std::uint32_t>(digit);
    }
    at_ += 4;
    return true;
  }

  // A well-formed multi-byte sequence, appended as it stands.
  bool multiByte(std::string& out) {
    const std::optional<support::Utf8Scalar> scalar =
        support::decodeUtf8Scalar(std::string_view(at_, static_cast<std::size_t>(end_ - at_)), 0);
    if (!scalar) return false;
    out.append(at_, at_ + scalar->length);
    at_ += scalar->length;
    return true;
  }

  // An integer token is unsigned, or signed when negative; one that fits
  // neither, a fraction or an exponent is a double, and a double that
  // overflows is refused.
  bool number(Json& out) {
    const char* start = at_;
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_) return false;
    if (*at_ == '0') {
      ++at_;
    } else if (*at_ >= '1' && *at_ <= '9') {
      while (at_ != end_ && isDigit(*at_)) ++at_;
    } else {
      return false;
    }
    bool integral = true;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      if (at_ == end_ || !isDigit(*at_)) return false;
      while (at_ != end_ && isDigit(*at_)) ++at_;
      integral = false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || !isDigit(*at_)) return false;
      while (at_ != end_ && isDigit(*at_)) ++at_;
      integral = false;
    }
    if (integral) {
      if (negative) {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(start, at_, value);
        if (error == std::errc() && end == at_) {
          out = value;
          return true;
        }
      } else {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(start, at_, value);
        if (error == std::errc() && end == at_) {
          out = value;
          return true;
        }
      }
    }
    // strtod under the C library's locale, with its decimal point in place of
    // the token's, as the general parser reads a double.
    std::string token(start, at_);
    const char point = *std::localeconv()->decimal_point;
    if (point != '.') {
      for (char& c : token) {
        if (c == '.') c = point;
      }
    }
    const double value = std::strtod(token.c_str(), nullptr);
    if (!std::isfinite(value)) return false;
    out = value;
    return true;
  }

  const char* at_;
  const char* end_;
  bool valueRead_ = false;
};

}  // namespace

std::optional<CommandFrameFields> readCommandFrameFields(std::string_view text) {
  std::optional<CommandFrameFields> fields(std::in_place);
  if (!FrameReader(text).commandEnvelope(*fields)) return std::nullopt;
  return fields;
}

bool readFrameDocument(std::string_view text, support::Json& out) {
  FrameReader reader(text);
  if (reader.document(out)) return true;
  if (!reader.stoppedAtNul()) return false;
  std::optional<support::Json> general = support::tryDecode([&] { return support::parseJson(text); });
  if (!general) return false;
  out = std::move(*general);
  return true;
}

}  // namespace varn::connector::ingress_detail
