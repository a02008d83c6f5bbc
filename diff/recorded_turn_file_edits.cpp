/*
 * Turns patch text into one record per file, with line counts taken from
 * `UnifiedDiffPresentation::parse`. `final` cuts one git patch into blocks at its "diff --git "
 * lines, finds each block's path by trying the header forms in turn, and gives up on the whole
 * patch at the first block it cannot accept. `summarize` starts from edits whose paths are already
 * known, groups them by path and passes over those that do not parse. Paths are compared under
 * canonical equivalence in both.
 */
#include "diff/recorded_turn_file_edits.h"

#include <unordered_map>
#include <unordered_set>

#include "diff/text_lines.h"
#include "diff/unified_diff_presentation.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::diff {

namespace {

using PathSet = std::unordered_set<std::string, support::CanonicalHash, support::CanonicalEqual>;

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// The text of the first header line with `prefix`, after the prefix; only
// that first line counts.
std::optional<std::string_view> firstWithPrefix(const std::vector<std::string_view>& header, std::string_view prefix) {
  for (const std::string_view line : header) {
    if (lines::startsWith(line, prefix)) return line.substr(prefix.size());
  }
  return std::nullopt;
}

// The decoded rest of the first `prefix` line, without `strip` (which must
// open it).
std::optional<std::string> headerPath(const std::vector<std::string_view>& header, std::string_view prefix,
                                      std::string_view strip) {
  const std::optional<std::string_view> rest = firstWithPrefix(header, prefix);
  if (!rest) return std::nullopt;
  // Decoding comes before stripping because a quoted name has its "b/" inside the quotes. "+++
  // b/src/x.c" gives "src/x.c", while "+++ /dev/null" lacks the prefix and gives no value, which
  // lets `final` go on to the "--- " line.
  std::optional<std::string> decoded = RecordedTurnFileEdits::decodedGitPath(*rest);
  if (!decoded || !lines::startsWith(*decoded, strip)) return std::nullopt;
  return decoded->substr(strip.size());
}

std::optional<std::string> renameOrCopyTarget(const std::vector<std::string_view>& header) {
  for (const std::string_view prefix : {std::string_view("rename to "), std::string_view("copy to ")}) {
    const std::optional<std::string_view> rest = firstWithPrefix(header, prefix);
    if (!rest) continue;
    // These lines name the path without "a/" or "b/", so nothing is stripped; a target that does
    // not decode falls through to the next prefix.
    if (std::optional<std::string> decoded = RecordedTurnFileEdits::decodedGitPath(*rest)) return decoded;
  }
  return std::nullopt;
}

// The last occurrence of `needle` that starts and ends on character boundaries.
std::size_t findLastCharacters(std::string_view text, std::string_view needle) {
  std::size_t at = text.rfind(needle);
  while (at != std::string_view::npos) {
    if (lines::isCharacterBoundary(text, at) && lines::isCharacterBoundary(text, at + needle.size())) return at;
    // At 0, `at - 1` would wrap round to `npos` and the search would start again from the end,
    // without ever finishing.
    if (at == 0) break;
    at = text.rfind(needle, at - 1);
  }
  return std::string_view::npos;
}

}  // namespace

bool operator==(const RecordedTurnFileEdit& a, const RecordedTurnFileEdit& b) {
  return support::canonicalEquals(a.id, b.id) && support::canonicalEquals(a.path, b.path) &&
         support::canonicalEquals(a.patch, b.patch);
}

bool operator==(const RecordedTurnFileEdits& a, const RecordedTurnFileEdits& b) {
  if (!support::canonicalEquals(a.path, b.path) || a.additions != b.additions || a.deletions != b.deletions ||
      a.patches.size() != b.patches.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.patches.size(); ++i) {
    if (!support::canonicalEquals(a.patches[i], b.patches[i])) return false;
  }
  return true;
}

std::optional<std::string> RecordedTurnFileEdits::decodedGitPath(std::string_view text) {
  if (text.empty()) return std::string();
  // An unquoted name ends at the first tab, or at the end of the text if there is none.
  if (!lines::firstCharacterIs(text, '"')) return std::string(text.substr(0, text.find('\t')));
  // The size check keeps a lone quote from serving as both the opening and the closing one.
  if (text.size() < 2 || text.back() != '"' || !lines::isCharacterBoundary(text, text.size() - 1)) {
    return std::nullopt;
  }
  const std::string_view quoted = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(quoted.size());
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] != '\\') {
      out.push_back(quoted[i]);
      continue;
    }
    if (i + 1 >= quoted.size()) return std::nullopt;
    const char next = quoted[i + 1];
    if (next == '"' || next == '\\') {
      out.push_back(next);
      ++i;
    } else if (next >= '0' && next <= '3' && i + 3 < quoted.size() && isOctal(quoted[i + 2]) &&
               isOctal(quoted[i + 3])) {
      // Three octal digits make one byte: \303\251 gives 3*64+0*8+3 = 195 and 2*64+5*8+1 = 169,
      // the two UTF-8 bytes of "é". A first digit of at most 3 keeps the value within 255. Escapes
      // not handled here, such as \t, refuse the whole name.
      out.push_back(static_cast<char>((next - '0') * 64 + (quoted[i + 2] - '0') * 8 + (quoted[i + 3] - '0')));
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  // One character's bytes can be spread over several escapes, so validity can be judged only on
  // the finished name.
  if (!support::isValidUtf8(out)) return std::nullopt;
  return out;
}

std::optional<std::string> RecordedTurnFileEdits::binaryPath(std::string_view line) {
  if (const std::size_t quoted = findLastCharacters(line, "\" \"b/"); quoted != std::string_view::npos) {
    // Skipping two bytes lands on the second name's opening quote, which `decodedGitPath` needs;
    // the match guarantees that the decoded name opens with "b/", which is then cut off.
    std::optional<std::string> decoded = decodedGitPath(line.substr(quoted + 2));
    if (!decoded) return std::nullopt;
    return decoded->substr(2);
  }
  if (const std::size_t plain = findLastCharacters(line, " b/"); plain != std::string_view::npos) {
    return decodedGitPath(line.substr(plain + 3));
  }
  return std::nullopt;
}

bool RecordedTurnFileEdits::validRelativePath(std::string_view path) {
  if (path.empty() || path.size() > 4096) return false;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  // Components are cut at every "/" byte, also one that a combining mark
  // follows: the file system sees the byte, so "../\u0301" climbs out.
  for (const std::string_view component : support::splitOn(path, '/')) {
    // An empty component comes from a leading, doubled or trailing "/", so absolute paths are
    // refused here too.
    if (component.empty() || component == "." || component == "..") return false;
    // Setting bit 0x20 lowers ASCII capitals, so ".GIT" is refused like ".git", which a
    // case-insensitive file system treats as the same name. The length test lets ".gitignore"
    // through.
    if (component.size() == 4 && component[0] == '.' && (component[1] | 0x20) == 'g' && (component[2] | 0x20) == 'i' &&
        (component[3] | 0x20) == 't') {
      return false;
    }
  }
  return true;
}

std::vector<RecordedTurnFileEdits> RecordedTurnFileEdits::final(std::string_view patch) {
  const lines::LfText normalized(patch);
  const std::vector<std::string_view> all = lines::cutAtLineFeeds(normalized.view());
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (lines::startsWith(all[i], "diff --git ")) starts.push_back(i);
  }
  if (starts.empty() || starts.front() != 0) return {};
  // The end of the text serves as one more start, so the last block needs no special case.
  starts.push_back(all.size());

  std::vector<RecordedTurnFileEdits> files;
  files.reserve(starts.size() - 1);
  PathSet seen;
  std::vector<std::string_view> header;
  for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
    const std::size_t begin = starts[b];
    const std::size_t end = starts[b + 1];
    std::size_t headerEnd = begin;
    while (headerEnd < end && !lines::startsWith(all[headerEnd], "@@")) ++headerEnd;
    // The header stops at the first "@@" line: in a hunk body, an added line "++ b/x" reads "+++
    // b/x" and would pass for a path line.
    header.assign(all.begin() + static_cast<std::ptrdiff_t>(begin), all.begin() + static_cast<std::ptrdiff_t>(headerEnd));

    // The new name comes first; a deleted file has it only on the "--- " line, and a block without
    // either line, such as a pure rename or a binary change, needs the later forms.
    std::optional<std::string> path = headerPath(header, "+++ ", "b/");
    if (!path) path = headerPath(header, "--- ", "a/");
    if (!path) path = renameOrCopyTarget(header);
    if (!path) path = binaryPath(all[begin]);
    if (!path || !validRelativePath(*path) || !seen.insert(*path).second) return {};

    // The block's lines joined again: from its first byte to its last line's end.
    const char* first = all[begin].data();
    // The lines are views into one buffer, so this span keeps the line feeds between them but not
    // the one before the next block.
    const char* last = all[end - 1].data() + all[end - 1].size();
    std::string block(first, static_cast<std::size_t>(last - first));

    RecordedTurnFileEdits file;
    file.path = std::move(*path);
    // A block that does not parse is kept with zero counts if its header ran to the block's end,
    // meaning it has no "@@" line.
    if (const std::optional<UnifiedDiffPresentation> parsed = UnifiedDiffPresentation::parse(block)) {
      file.additions = parsed->additions();
      file.deletions = parsed->deletions();
    } else if (headerEnd < end) {
      return {};  // hunks that do not parse
    }
    file.patches.push_back(std::move(block));
    files.push_back(std::move(file));
  }
  return files;
}

std::vector<RecordedTurnFileEdits> RecordedTurnFileEdits::summarize(const std::vector<RecordedTurnFileEdit>& edits) {
  std::vector<RecordedTurnFileEdits> files;
  std::unordered_map<std::string, std::size_t, support::CanonicalHash, support::CanonicalEqual> byPath;
  for (const RecordedTurnFileEdit& edit : edits) {
    const std::optional<UnifiedDiffPresentation> parsed = UnifiedDiffPresentation::parse(edit.patch);
    if (!parsed) continue;
    // The map holds indexes, not pointers, because `push_back` can move the records. A new path
    // gets the index its record is about to take, so files stay in order of first appearance.
    // Counts are summed, not netted: +2 -1 and then +1 -3 on one path give +3 -4 with two patches.
    auto [it, added] = byPath.try_emplace(edit.path, files.size());
    if (added) files.push_back(RecordedTurnFileEdits{edit.path, {}, 0, 0});
    RecordedTurnFileEdits& file = files[it->second];
    file.patches.push_back(edit.patch);
    file.additions += parsed->additions();
    file.deletions += parsed->deletions();
  }
  return files;
}

}  // namespace varn::diff
