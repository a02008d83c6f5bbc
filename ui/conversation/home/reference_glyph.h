#pragma once
// The two hand-drawn outline glyphs of the home headers, an open folder and
// a compose mark, as paths the views stroke; and the opacity of the live
// activity dot.
//
// Each glyph is drawn in a square design box and scaled into the target
// rectangle on each axis apart (a non-square rectangle stretches it). The y
// axis points down.

#include <optional>
#include <vector>

#include "ui/theme/glyph_path.h"

namespace varn::ui::conversation {

struct GlyphRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct TolmReferenceGlyph {
  enum class Kind { folderOpen, compose };
  // The first subpath of each glyph stays open, the second is closed.
  static GlyphPath path(Kind kind, GlyphRect rect);
};

struct LiveBreathingDotRules {
  static constexpr double kLowOpacity = 0.4;
  static constexpr double kBreathSeconds = 2.4;  // each way
  // With reduced motion the dot is static (drawn in its single colour, fully
  // opaque); during a capture its opacity follows the phase (clamped to
  // 0...1); otherwise it breathes between 0.4 and 1.
  static double opacity(bool reduceMotion, std::optional<double> capturePhase, bool breathing);
  // The pulse starts when the dot appears, unless a capture is in progress.
  static bool startsBreathing(std::optional<double> capturePhase) { return !capturePhase; }
};

}  // namespace varn::ui::conversation
