#pragma once
// The fade-in of freshly streamed characters. A `StreamingTextFade` keeps the
// paragraphs shown last and, per paragraph, the batches of characters that
// appeared together with their arrival time; `updating` turns the next
// paragraphs into the next value. Only a short append fades: an edit, a
// removal, an earlier paragraph changed or more than 96 characters at once
// drop every batch, and the text shows at full opacity. Characters are
// grapheme clusters; batch offsets count characters of a paragraph's visible
// text. Values and pure functions; main thread, like the views that draw it.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/date.h"

namespace varn::renderer {

struct StreamingTextFade {
  // Seconds a batch takes from invisible to full opacity.
  static constexpr double kFadeSeconds = 0.435;
  // Raw characters one update may add and still fade.
  static constexpr std::size_t kMaxFadingCharacters = 96;
  // Frames drawn over one fade: its arrival, then every 0.435 / 27 s.
  static constexpr std::size_t kFadeFrames = 28;

  struct Batch {
    std::size_t lower = 0;  // characters of the visible text, half open
    std::size_t upper = 0;
    support::Date arrival;
    friend bool operator==(const Batch&, const Batch&) = default;
  };

  std::vector<std::string> paragraphs;  // raw, as shown last
  // Per paragraph index, its live batches oldest first; never an empty list.
  std::map<std::size_t, std::vector<Batch>> batches;

  // The next value for `next` paragraphs at `now`. `visibleText` gives the
  // text the reader sees of a raw paragraph; it is called only for the
  // paragraph that grew and the new ones.
  StreamingTextFade updating(const std::vector<std::string>& next, support::Date now,
                             const std::function<std::string(std::string_view)>& visibleText) const&;
  // The same, reusing this value's storage: the paragraphs that stay are not
  // copied again (`fade = std::move(fade).updating(...)`).
  StreamingTextFade updating(const std::vector<std::string>& next, support::Date now,
                             const std::function<std::string(std::string_view)>& visibleText) &&;
  // The same, where the caller knows that the first `unchanged` paragraphs of
  // `next` are this value's (a streaming text's finished paragraphs): they
  // are not compared again.
  StreamingTextFade updating(const std::vector<std::string>& next, support::Date now,
                             const std::function<std::string(std::string_view)>& visibleText,
                             std::size_t unchanged) &&;

  // The batches of paragraph `index` (none when it has no entry).
  const std::vector<Batch>& batchesOf(std::size_t index) const;
  // The end of the newest fade among the last batches of every paragraph.
  std::optional<support::Date> fadeEnd() const;

  // A batch's opacity factor at `now`: 0 at its arrival (and before), rising
  // linearly to 1 at 0.435 s; 0 for a time that is not a number.
  static double opacity(const Batch& batch, support::Date now);
  // The instants a fade is drawn at, from the newest batch's arrival.
  static std::vector<support::Date> frameSchedule(const Batch& newest);

  // `content` cut into its unmarked stretches and its batches' stretches, as
  // byte ranges of `content` in order. A batch reaching past the content's end
  // is clipped to it.
  struct Segment {
    std::size_t byteStart = 0;
    std::size_t byteEnd = 0;
    std::optional<Batch> batch;
    friend bool operator==(const Segment&, const Segment&) = default;
  };
  static std::vector<Segment> markedSegments(std::string_view content, const std::vector<Batch>& batches);

  friend bool operator==(const StreamingTextFade&, const StreamingTextFade&) = default;
};

}  // namespace varn::renderer
