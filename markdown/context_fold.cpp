#include "markdown/context_fold.h"

#include <array>
#include <optional>

#include "support/text.h"
#include "support/utf8.h"

namespace varn::markdown::ContextFold {

namespace {

// The name of a line that is one opening tag: "<name ...>" with nothing but
// spaces around it; none for a closing tag, an empty tag or text around it.
std::optional<std::string_view> openShellTag(std::string_view line) {
  const std::string_view trimmed = support::trimWhitespace(line);
  if (trimmed.size() < 3 || trimmed.front() != '<' || trimmed.back() != '>') return std::nullopt;
  const std::string_view inner = trimmed.substr(1, trimmed.size() - 2);
  const auto first = support::decodeUtf8Scalar(inner, 0);
  if (!first || !support::isLetter(first->scalar)) return std::nullopt;
  std::size_t end = 0;
  while (end < inner.size()) {
    const auto scalar = support::decodeUtf8Scalar(inner, end);
    if (!scalar) break;
    if (!support::isAlphanumeric(scalar->scalar) && scalar->scalar != '-' && scalar->scalar != '_') break;
    end += scalar->length;
  }
  const std::string_view rest = inner.substr(end);
  if (rest.find('<') != std::string_view::npos || rest.find('>') != std::string_view::npos) return std::nullopt;
  return inner.substr(0, end);
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string joined(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

bool isFence(std::string_view line) {
  const std::string_view trimmed = support::trimWhitespace(line);
  return trimmed.starts_with("```") || trimmed.starts_with("~~~");
}

}  // namespace

bool isFoldTag(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kTags = {"system-reminder",        "environment_context",
                                                            "in-app-browser-context", "dodiv_internal_context",
                                                            "available_skills",       "skill_content"};
  for (const std::string_view tag : kTags) {
    if (tag == name) return true;
  }
  return false;
}

std::vector<Segment> split(std::string_view text) {
  const std::vector<std::string_view> all = lines(text);
  std::vector<Segment> segments;
  std::vector<std::string_view> pending;
  const auto flush = [&] {
    if (pending.empty()) return;
    segments.push_back(Markdown{joined(pending, 0, pending.size())});
    pending.clear();
  };
  bool fenced = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string_view line = all[i];
    if (isFence(line)) {
      fenced = !fenced;
      pending.push_back(line);
      continue;
    }
    const std::optional<std::string_view> tag = fenced ? std::nullopt : openShellTag(line);
    if (tag && isFoldTag(*tag)) {
      const std::string closing = "</" + std::string(*tag) + ">";
      std::size_t close = i + 1;
      while (close < all.size() && support::trimWhitespace(all[close]) != closing) ++close;
      if (close < all.size()) {
        flush();
        segments.push_back(Folded{std::string(*tag), joined(all, i + 1, close)});
        i = close;
        continue;
      }
    }
    pending.push_back(line);
  }
  flush();
  return segments;
}

bool isInjectionOnly(std::string_view text) {
  bool folded = false;
  for (const Segment& segment : split(text)) {
    if (std::holds_alternative<Folded>(segment)) {
      folded = true;
    } else if (!support::isBlank(std::get<Markdown>(segment).text)) {
      return false;
    }
  }
  return folded;
}

}  // namespace varn::markdown::ContextFold
