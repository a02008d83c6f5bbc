/*
 * Decides whether the next paragraphs are a short append to the stored ones. If they are, the new
 * characters get a batch stamped with `now`; otherwise the batches are cleared. The two shorter
 * `updating` overloads lead into the one taking `unchanged`, which works on the moved value in
 * place. `batchesOf`, `fadeEnd`, `opacity`, `frameSchedule` and `markedSegments` only read the
 * result. The 96 limit counts raw characters while batch offsets count visible ones, so the two
 * must not be mixed.
 */
#include "renderer/streaming_text_fade.h"

#include <algorithm>
#include <cmath>

#include "support/text.h"
#include "support/utf8.h"

namespace varn::renderer {

namespace {

// One above the limit, so a count of 97 already means "too many" and the exact length no longer
// matters.
constexpr std::size_t kCountLimit = StreamingTextFade::kMaxFadingCharacters + 1;
// Counting stops after this many bytes: no text of 97 characters is longer
// save for characters of dozens of combining marks each.
constexpr std::size_t kCountWindowBytes = kCountLimit * 64;

// The characters of `text`, counted up to 97.
std::size_t countUpToLimit(std::string_view text) {
  const std::string_view window = support::truncateUtf8(text, kCountWindowBytes);
  const std::size_t count = support::graphemeCount(support::graphemePrefix(window, kCountLimit));
  // The 6208-byte window ended before 97 characters were found, so the rest is uncounted.
  // Returning the limit makes the caller reset instead of fading text of unknown length.
  if (window.size() < text.size() && count < kCountLimit) return kCountLimit;
  return std::min(count, kCountLimit);
}

}  // namespace

const std::vector<StreamingTextFade::Batch>& StreamingTextFade::batchesOf(std::size_t index) const {
  // Static, so that the returned reference stays valid when the index has no entry.
  static const std::vector<Batch> none;
  const auto found = batches.find(index);
  return found == batches.end() ? none : found->second;
}

StreamingTextFade StreamingTextFade::updating(const std::vector<std::string>& next, support::Date now,
                                              const std::function<std::string(std::string_view)>& visibleText) const& {
  StreamingTextFade copy = *this;
  return std::move(copy).updating(next, now, visibleText);
}

StreamingTextFade StreamingTextFade::updating(const std::vector<std::string>& next, support::Date now,
                                              const std::function<std::string(std::string_view)>& visibleText) && {
  return std::move(*this).updating(next, now, visibleText, 0);
}

StreamingTextFade StreamingTextFade::updating(const std::vector<std::string>& next, support::Date now,
                                              const std::function<std::string(std::string_view)>& visibleText,
                                              std::size_t unchanged) && {
  const std::size_t c = paragraphs.size();
  const std::size_t n = next.size();
  // Clamped to both lists, because `reset` shrinks to this length and copies `next` from it.
  unchanged = std::min({unchanged, c, n});
  // Equal lists leave the value as it is. The last paragraph is the one that
  // grows, so it is compared first.
  if (n == c) {
    bool equal = true;
    for (std::size_t i = n; i-- > unchanged;) {
      if (next[i] != paragraphs[i]) {
        equal = false;
        break;
      }
    }
    // This leaves before expired batches are removed, so an equal list returns with its batches
    // untouched.
    if (equal) return std::move(*this);
  }
  const auto reset = [&] {
    // The paragraphs known to be unchanged stay; the others are copied in.
    paragraphs.resize(unchanged);
    paragraphs.insert(paragraphs.end(), next.begin() + static_cast<std::ptrdiff_t>(unchanged), next.end());
    batches.clear();
    return std::move(*this);
  };
  if (n < c) return reset();
  // Stops short of the last stored paragraph, the only one allowed to grow. Writing `i + 1 < c`
  // avoids the wrap of `c - 1` when nothing is stored yet.
  for (std::size_t i = unchanged; i + 1 < c; ++i) {
    if (next[i] != paragraphs[i]) return reset();
  }
  std::size_t total = 0;
  std::size_t grownBy = 0;
  if (c > 0) {
    if (!std::string_view(next[c - 1]).starts_with(paragraphs[c - 1])) return reset();
    grownBy = countUpToLimit(std::string_view(next[c - 1]).substr(paragraphs[c - 1].size()));
    total = grownBy;
  }
  // The limit covers the whole update: 50 characters of growth and a new paragraph of 60 make 110,
  // so nothing fades.
  for (std::size_t i = c; i < n && total < kCountLimit; ++i) total += countUpToLimit(next[i]);
  if (total > kMaxFadingCharacters) return reset();

  for (auto it = batches.begin(); it != batches.end();) {
    std::erase_if(it->second, [&](const Batch& batch) {
      const double age = now.secondsSince(batch.arrival) / kFadeSeconds;
      return age >= 1;  // a future or undefined age stays
    });
    // Removes an entry whose list ran empty, which keeps the rule that the map holds no empty
    // list.
    it = it->second.empty() ? batches.erase(it) : std::next(it);
  }
  if (c > 0 && grownBy >= 1) {
    const std::size_t t = c - 1;
    const std::string a = visibleText(paragraphs[t]);
    const std::string b = visibleText(next[t]);
    // Offsets count visible characters, so they hold only while the old visible text is a prefix
    // of the new one.
    if (std::string_view(b).starts_with(a)) {
      const std::size_t before = support::graphemeCount(a);
      const std::size_t after = support::graphemeCount(b);
      // Growth from 5 to 8 visible characters adds the batch 5 to 8. Raw growth that shows nothing
      // new, such as a combining mark joining the last character, adds none.
      if (before < after) batches[t].push_back(Batch{before, after, now});
    } else {
      batches.erase(t);  // rewritten, not extended
    }
  }
  // Only the grown paragraph and the new ones are copied in.
  if (c > 0) paragraphs[c - 1] = next[c - 1];
  paragraphs.insert(paragraphs.end(), next.begin() + static_cast<std::ptrdiff_t>(c), next.end());
  for (std::size_t i = c; i < n; ++i) {
    const std::size_t k = support::graphemeCount(visibleText(next[i]));
    if (k >= 1) {
      batches[i] = {Batch{0, k, now}};
    } else {
      batches.erase(i);
    }
  }
  return std::move(*this);
}

std::optional<support::Date> StreamingTextFade::fadeEnd() const {
  std::optional<support::Date> latest;
  for (const auto& [index, list] : batches) {
    if (list.empty()) continue;
    // Batches are appended as they arrive, so the last one stands for its paragraph.
    const support::Date arrival = list.back().arrival;
    if (!latest || arrival.secondsSince2001 > latest->secondsSince2001) latest = arrival;
  }
  if (!latest) return std::nullopt;
  return latest->addingSeconds(kFadeSeconds);
}

double StreamingTextFade::opacity(const Batch& batch, support::Date now) {
  const double ratio = now.secondsSince(batch.arrival) / kFadeSeconds;
  // The negated test also catches NaN, for which every comparison is false. Half the fade time,
  // 0.2175 s, gives 0.5.
  if (!(ratio >= 0)) return 0;
  return std::min(ratio, 1.0);
}

std::vector<support::Date> StreamingTextFade::frameSchedule(const Batch& newest) {
  std::vector<support::Date> instants;
  instants.reserve(kFadeFrames);
  for (std::size_t k = 0; k < kFadeFrames; ++k) {
    // Dividing by 27 rather than 28 puts frame 0 at the arrival and frame 27 at the fade's end.
    instants.push_back(
        newest.arrival.addingSeconds(static_cast<double>(k) * kFadeSeconds / static_cast<double>(kFadeFrames - 1)));
  }
  return instants;
}

std::vector<StreamingTextFade::Segment> StreamingTextFade::markedSegments(std::string_view content,
                                                                          const std::vector<Batch>& batches) {
  const std::vector<std::size_t> bounds = support::graphemeBoundaries(content);
  // The boundaries include both start and end, hence one more than the characters; the subtraction
  // needs at least one entry.
  const std::size_t characters = bounds.size() - 1;
  const auto byteAt = [&](std::size_t character) { return bounds[std::min(character, characters)]; };
  std::vector<Segment> out;
  std::size_t cursor = 0;  // in characters
  for (const Batch& batch : batches) {
    // Starting at the cursor keeps segments from overlapping. In ten characters, batches 2 to 5
    // and 4 to 7 give plain 0 to 2, marked 2 to 5, marked 5 to 7 and plain 7 to 10.
    const std::size_t start = std::max(batch.lower, cursor);
    const std::size_t end = std::max(start, batch.upper);
    if (cursor < start && cursor < characters) out.push_back(Segment{byteAt(cursor), byteAt(start), std::nullopt});
    if (start < characters && start < end) out.push_back(Segment{byteAt(start), byteAt(end), batch});
    cursor = std::max(cursor, end);
  }
  if (cursor < characters) out.push_back(Segment{byteAt(cursor), content.size(), std::nullopt});
  return out;
}

}  // namespace varn::renderer
