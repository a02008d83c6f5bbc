#include "git/git_parsers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "git/git_command.h"
#include "support/text.h"

namespace varn::git {

bool operator==(const GitBranchInfo&, const GitBranchInfo&) = default;
bool operator==(const GitBranchRow&, const GitBranchRow&) = default;
bool operator==(const GitBranchCatalog&, const GitBranchCatalog&) = default;
bool operator==(const GitBranchRows&, const GitBranchRows&) = default;
bool operator==(const GitDiffFileStat&, const GitDiffFileStat&) = default;
bool operator==(const GitDiffSummary&, const GitDiffSummary&) = default;
bool operator==(const GitDiffFileContent&, const GitDiffFileContent&) = default;
bool operator==(const GitRepoFacts&, const GitRepoFacts&) = default;

namespace {

// Calls `f` with each non-empty piece of `text` split at `separator`.
template <class F>
void forEachNonEmpty(std::string_view text, char separator, F f) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) f(text.substr(start, end - start));
    start = end + 1;
  }
}

// The first four pieces of a line split at tabs (empty ones kept), and how
// many pieces there are, up to four.
struct TabFields {
  std::array<std::string_view, 4> field;
  std::size_t count = 0;
};

// Bit i set where byte i of the 64 at `at` is a tab or a newline.
std::uint64_t separatorMask(const char* at) {
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i newline = _mm_set1_epi8('\n');
  std::uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
    const __m128i found = _mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmpeq_epi8(bytes, newline));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(found))) << (16 * i);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= static_cast<std::uint64_t>(at[i] == '\t' || at[i] == '\n') << i;
  return mask;
#endif
}

// The non-empty lines of a text split into their fields, one line a call.
// The text is read once, 64 bytes at a time, and only its tabs and newlines
// are visited: the listing's lines are short, and a search per field and
// another per line end cost more than the fields themselves.
class TabbedLines {
 public:
  explicit TabbedLines(std::string_view text) : bytes_(text.data()), size_(text.size()) {}

  // The next non-empty line's fields; false past the last line.
  [[gnu::always_inline]] bool next(TabFields& fields) {
    for (;;) {
      while (mask_ == 0) {
        if (blockEnd_ >= size_) return lastLine(fields);
        blockStart_ = blockEnd_;
        blockEnd_ += 64;
        if (blockEnd_ <= size_) {
          mask_ = separatorMask(bytes_ + blockStart_);
        } else {
          std::array<char, 64> last{};  // zeros are neither tabs nor newlines
          std::memcpy(last.data(), bytes_ + blockStart_, size_ - blockStart_);
          mask_ = separatorMask(last.data());
        }
      }
      const std::size_t at = blockStart_ + static_cast<std::size_t>(std::countr_zero(mask_));
      mask_ &= mask_ - 1;
      if (bytes_[at] == '\t') {
        if (tabCount_ < tabs_.size()) tabs_[tabCount_++] = at;
        continue;
      }
      const bool empty = at == lineStart_;
      if (!empty) cut(at, fields);
      lineStart_ = at + 1;
      tabCount_ = 0;
      if (!empty) return true;
    }
  }

 private:
  // The line that no newline ends.
  bool lastLine(TabFields& fields) {
    if (lineStart_ >= size_) return false;
    cut(size_, fields);
    lineStart_ = size_;
    return true;
  }

  [[gnu::always_inline]] void cut(std::size_t end, TabFields& fields) const {
    const char* const line = bytes_ + lineStart_;
    if (tabCount_ == 3) {  // as git prints every line of the listing
      const std::size_t first = tabs_[0] - lineStart_;
      const std::size_t second = tabs_[1] - lineStart_;
      const std::size_t third = tabs_[2] - lineStart_;
      fields.field = {std::string_view(line, first), std::string_view(line + first + 1, second - first - 1),
                      std::string_view(line + second + 1, third - second - 1),
                      std::string_view(line + third + 1, end - lineStart_ - third - 1)};
      fields.count = 4;
      return;
    }
    fields.count = std::min<std::size_t>(tabCount_ + 1, tabs_.size());
    std::size_t start = lineStart_;
    for (std::size_t i = 0; i < fields.count; ++i) {
      const std::size_t fieldEnd = i < tabCount_ ? tabs_[i] : end;
      fields.field[i] = std::string_view(bytes_ + start, fieldEnd - start);
      start = fieldEnd + 1;
    }
  }

  const char* bytes_;
  std::size_t size_;
  std::size_t blockStart_ = 0;
  std::size_t blockEnd_ = 0;
  std::uint64_t mask_ = 0;
  std::size_t lineStart_ = 0;
  std::array<std::size_t, 4> tabs_{};
  std::size_t tabCount_ = 0;
};

// memchr from newline to newline: a byte-by-byte count is not vectorised at
// -O2 and was most of a file diff's parse.
std::size_t lineCount(std::string_view text) {
  std::size_t lines = 1;
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at != end) {
    const void* newline = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    if (newline == nullptr) break;
    ++lines;
    at = static_cast<const char*>(newline) + 1;
  }
  return lines;
}

std::string_view dropPrefix(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

// A decimal count as git prints it; none for "-", empty or anything else.
std::optional<std::int64_t> parseCount(std::string_view field) {
  if (field.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

bool containsIgnoringCase(std::string_view text, std::string_view needle) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  const auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                              [&](char a, char b) { return lower(a) == lower(b); });
  return it != text.end();
}

}  // namespace

std::string_view gitTrimmed(std::string_view text) { return support::trimWhitespaceAndNewlines(text); }

namespace {

constexpr std::string_view kLocalPrefix = "refs/heads/";
constexpr std::string_view kRemotePrefix = "refs/remotes/";

// How much of a ref's full name its short name leaves out.
std::size_t branchPrefixSize(std::string_view fullName) {
  if (fullName.starts_with(kLocalPrefix)) return kLocalPrefix.size();
  if (fullName.starts_with(kRemotePrefix)) return kRemotePrefix.size();
  return 0;
}

// One decodable line of the listing, as views into it.
struct ListedBranch {
  std::string_view fullName;
  std::string_view shortName;
  bool isRemote = false;
  std::string_view object;
  bool occupied = false;
};

// Reads the listing line by line, hands each decodable line to `take`, and
// counts the rest into `undecodable`; true when lines past `maxLines` were
// dropped. Sets `defaultBranch` from the origin/HEAD line.
template <class Take>
bool readListing(std::string_view stdout, std::int64_t maxLines, std::int64_t& undecodable,
                 std::optional<std::string>& defaultBranch, Take take) {
  bool truncated = false;
  std::int64_t kept = 0;
  TabbedLines lines(stdout);
  TabFields fields;
  while (lines.next(fields)) {
    if (kept >= maxLines) {
      truncated = true;
      break;
    }
    ++kept;
    if (fields.count < 3) {
      ++undecodable;
      continue;
    }
    const std::string_view fullName = fields.field[0];
    const std::size_t prefix = branchPrefixSize(fullName);
    take(ListedBranch{fullName, fullName.substr(prefix), prefix == kRemotePrefix.size(), fields.field[1],
                      !fields.field[2].empty()});
    if (fullName == "refs/remotes/origin/HEAD") {
      const std::string_view target =
          dropPrefix(dropPrefix(fields.count > 3 ? fields.field[3] : std::string_view(), "refs/remotes/"), "origin/");
      if (!target.empty()) defaultBranch = "refs/heads/" + std::string(target);
    }
  }
  return truncated;
}

// A row as it is read, made where it is to stay: the vector builds the row
// from the conversion's result in place (a temporary row moved in, or a
// default row assigned to, cost a tenth of the parse).
struct NewRow {
  std::string_view fullName;
  bool occupied = false;
  operator GitBranchRow() const { return GitBranchRow{std::string(fullName), occupied, false}; }
};

// Room for the listing's rows without a pass to count its lines: a line that
// git prints holds a ref name, a 40- or 64-digit object name and three tabs,
// so it is longer than this. Shorter lines only make the vector grow.
constexpr std::size_t kShortestListingLine = 48;

std::size_t listingCapacity(std::string_view stdout, std::int64_t maxLines) {
  return std::min(stdout.size() / kShortestListingLine + 1, static_cast<std::size_t>(std::max<std::int64_t>(maxLines, 0)));
}

}  // namespace

std::string_view GitBranchRow::shortName() const noexcept {
  return std::string_view(fullName).substr(branchPrefixSize(fullName));
}

GitBranchCatalog GitBranchCatalog::parse(std::string_view stdout, std::int64_t undecodableLineCount,
                                         std::int64_t maxLines) {
  GitBranchCatalog catalog;
  catalog.undecodableLineCount = undecodableLineCount;
  catalog.branches.reserve(listingCapacity(stdout, maxLines));
  catalog.truncated = readListing(stdout, maxLines, catalog.undecodableLineCount, catalog.defaultBranchFullName,
                                  [&](const ListedBranch& listed) {
                                    GitBranchInfo& info = catalog.branches.emplace_back();
                                    info.fullName = listed.fullName;
                                    info.shortName = listed.shortName;
                                    info.isRemote = listed.isRemote;
                                    info.commit = GitObjectID::parse(listed.object).value_or(GitObjectID{});
                                    info.occupiedByWorktree = listed.occupied;
                                  });
  return catalog;
}

GitBranchRows GitBranchCatalog::parseRows(std::string_view stdout, std::int64_t undecodableLineCount,
                                          std::int64_t maxLines) {
  GitBranchRows result;
  result.undecodableLineCount = undecodableLineCount;
  result.rows.reserve(listingCapacity(stdout, maxLines));
  std::optional<std::string> defaultBranch;
  // Rows put the local branches first; git lists them first, and the rare
  // listing that does not is reordered after the pass. The rows are built
  // where they stay, without a side list of which are remote.
  std::size_t locals = 0;
  bool localAfterRemote = false;
  result.truncated =
      readListing(stdout, maxLines, result.undecodableLineCount, defaultBranch, [&](const ListedBranch& listed) {
        result.rows.emplace_back(NewRow{listed.fullName, listed.occupied});
        if (listed.isRemote) return;
        localAfterRemote = localAfterRemote || locals + 1 < result.rows.size();
        ++locals;
      });
  if (localAfterRemote) {
    // A row is remote exactly when its listed name is (the prefix test of readListing).
    std::stable_partition(result.rows.begin(), result.rows.end(), [](const GitBranchRow& row) {
      return branchPrefixSize(row.fullName) != kRemotePrefix.size();
    });
  }
  if (defaultBranch) {
    for (std::size_t i = 0; i < locals; ++i) result.rows[i].isDefault = result.rows[i].fullName == *defaultBranch;
  }
  return result;
}

namespace {

template <class Branches>
std::vector<GitBranchRow> rowsOf(Branches& branches, const std::optional<std::string>& defaultBranch) {
  constexpr bool moving = !std::is_const_v<Branches>;
  std::vector<GitBranchRow> rows;
  rows.reserve(branches.size());
  for (const bool remote : {false, true}) {
    for (auto& branch : branches) {
      if (branch.isRemote != remote) continue;
      const bool isDefault = defaultBranch && *defaultBranch == branch.fullName;
      if constexpr (moving) {
        rows.push_back({std::move(branch.fullName), branch.occupiedByWorktree, isDefault});
      } else {
        rows.push_back({branch.fullName, branch.occupiedByWorktree, isDefault});
      }
    }
  }
  return rows;
}

}  // namespace

std::vector<GitBranchRow> GitBranchCatalog::rows() const& { return rowsOf(branches, defaultBranchFullName); }

std::vector<GitBranchRow> GitBranchCatalog::rows() && { return rowsOf(branches, defaultBranchFullName); }

GitRepoFacts GitRepoFacts::parse(std::string_view stdout, std::int32_t exitCode) {
  if (exitCode != 0) return {};
  std::vector<std::string_view> lines;
  forEachNonEmpty(stdout, '\n', [&](std::string_view line) {
    if (lines.size() < 2) lines.push_back(line);
  });
  if (lines.size() < 2) return {};
  return {true, std::string(gitTrimmed(lines[1]))};
}

namespace GitFailureClassifier {

GitSwitchFailure classifySwitch(std::string_view stderr) {
  if (containsIgnoringCase(stderr, "already used by worktree")) return GitSwitchFailure::occupiedByWorktree;
  // The same refusal as git before 2.42 (Debian 12's 2.39) words it.
  if (containsIgnoringCase(stderr, "is already checked out at")) return GitSwitchFailure::occupiedByWorktree;
  if (containsIgnoringCase(stderr, "would be overwritten")) return GitSwitchFailure::dirtyConflict;
  if (containsIgnoringCase(stderr, "local changes")) return GitSwitchFailure::dirtyConflict;
  return GitSwitchFailure::other;
}

GitWorktreeAddFailure classifyWorktreeAdd(std::string_view stderr) {
  return containsIgnoringCase(stderr, "already exists") ? GitWorktreeAddFailure::pathConflict
                                                         : GitWorktreeAddFailure::other;
}

}  // namespace GitFailureClassifier

namespace GitDiffParsing {

std::vector<GitDiffFileStat> parseNumstat(std::string_view stdout) {
  std::vector<GitDiffFileStat> stats;
  stats.reserve(lineCount(stdout));
  forEachNonEmpty(stdout, '\n', [&](std::string_view line) {
    const std::size_t firstTab = line.find('\t');
    if (firstTab == std::string_view::npos) return;
    const std::size_t secondTab = line.find('\t', firstTab + 1);
    if (secondTab == std::string_view::npos) return;
    // Everything after the second tab is the path, tabs included.
    const std::string_view pathText = line.substr(secondTab + 1);
    GitDiffFileStat stat;
    const auto added = parseCount(line.substr(0, firstTab));
    const auto deleted = parseCount(line.substr(firstTab + 1, secondTab - firstTab - 1));
    stat.isBinary = !added || !deleted;
    if (!stat.isBinary) {
      stat.additions = added;
      stat.deletions = deleted;
    }
    const std::size_t arrow = pathText.find(" => ");
    if (arrow != std::string_view::npos && pathText.find('{') == std::string_view::npos &&
        pathText.find('}') == std::string_view::npos) {
      stat.renameFrom = std::string(pathText.substr(0, arrow));
      stat.path = std::string(pathText.substr(arrow + 4));
    } else {
      stat.path = std::string(pathText);
    }
    stat.viewable = isViewablePath(stat.path);
    stats.push_back(std::move(stat));
  });
  return stats;
}

GitDiffFileContent parseDiffUnified(std::string_view text, std::string_view path, std::int64_t maxBytes,
                                    std::int64_t maxLines) {
  const bool tooLong = maxBytes < static_cast<std::int64_t>(text.size()) ||
                       maxLines < static_cast<std::int64_t>(lineCount(text));
  if (tooLong) return {std::string(path), std::string(), true};
  return {std::string(path), std::string(text), false};
}

}  // namespace GitDiffParsing

}  // namespace varn::git
