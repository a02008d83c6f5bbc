/*
 * Resolves a glyph name in separate steps: `glyphKind` classes it, `glyphAsset` turns it into an
 * asset name, and `glyphFile` turns that into an SVG path under the bundle. Two further functions
 * compute drawn glyphs as path commands from a position and size. The only state is a constant
 * table, and nothing here reads the disk.
 */
#include "ui/theme/glyphs.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace varn::ui {

namespace {

// System symbol names the views use, and the bundled image each draws.
const std::map<std::string_view, std::string_view>& symbolAssets() {
  // Built on the first call and never changed. Keys and values view string literals, so they stay
  // valid after the call. Symbols may share an image, as speedometer and gauge do.
  static const std::map<std::string_view, std::string_view> table = {
      {"checkmark.circle.fill", "tabler-filled-circle-check"},
      {"arrow.triangle.branch", "lucide-git-branch"},
      {"chevron.backward", "lucide-chevron-left"},
      {"chevron.down", "lucide-chevron-down"},
      {"chevron.right", "lucide-chevron-right"},
      {"chevron.forward", "lucide-chevron-right"},
      {"xmark.circle.fill", "tabler-filled-circle-x"},
      {"square.on.square", "lucide-copy"},
      {"trash", "lucide-trash"},
      {"xmark", "lucide-x"},
      {"doc", "lucide-file"},
      {"doc.text", "lucide-file-text"},
      {"checkmark", "lucide-check"},
      {"pencil", "lucide-pencil"},
      {"circle", "lucide-circle"},
      {"circle.fill", "tabler-filled-circle"},
      {"square.fill", "tabler-filled-square"},
      {"clock.badge.exclamationmark", "lucide-clock-alert"},
      {"clock.badge.checkmark", "lucide-clock-check"},
      {"folder", "lucide-folder"},
      {"arrow.down", "lucide-arrow-down"},
      {"cube", "lucide-box"},
      {"ellipsis", "lucide-ellipsis"},
      {"square.and.pencil", "lucide-square-pen"},
      {"hourglass", "lucide-hourglass"},
      {"photo", "lucide-image"},
      {"person.crop.circle", "lucide-circle-user"},
      {"chevron.up.chevron.down", "lucide-chevrons-up-down"},
      {"magnifyingglass", "lucide-search"},
      {"paperplane.fill", "tabler-filled-send"},
      {"gearshape", "lucide-settings"},
      {"square.and.arrow.up", "lucide-share"},
      {"exclamationmark.triangle", "lucide-triangle-alert"},
      {"globe", "lucide-globe"},
      {"globe.americas", "lucide-earth"},
      {"circle.lefthalf.filled", "lucide-contrast"},
      {"power", "lucide-power"},
      {"exclamationmark.circle", "lucide-circle-alert"},
      {"moon.zzz", "lucide-moon"},
      {"envelope", "lucide-mail"},
      {"stethoscope", "lucide-stethoscope"},
      {"info.circle", "lucide-info"},
      {"arrow.clockwise", "lucide-rotate-cw"},
      {"personalhotspot.slash", "lucide-unlink"},
      {"arrow.up.right", "lucide-arrow-up-right"},
      {"iphone", "lucide-smartphone"},
      {"checkmark.circle", "lucide-circle-check"},
      {"puzzlepiece.extension", "lucide-puzzle"},
      {"terminal", "lucide-terminal"},
      {"chevron.left.forwardslash.chevron.right", "lucide-code"},
      {"face.smiling", "lucide-smile"},
      {"qrcode", "lucide-qr-code"},
      {"desktopcomputer", "lucide-monitor"},
      {"laptopcomputer", "lucide-laptop"},
      {"arrow.up.right.square", "lucide-square-arrow-up-right"},
      {"square.and.arrow.down", "lucide-download"},
      {"arrow.up", "lucide-arrow-up"},
      {"arrow.up.circle", "lucide-circle-arrow-up"},
      {"arrow.triangle.2.circlepath", "lucide-refresh-cw"},
      {"mic", "lucide-mic"},
      {"stop.fill", "tabler-filled-player-stop"},
      {"plus", "lucide-plus"},
      {"list.bullet", "lucide-list"},
      {"paperclip", "lucide-paperclip"},
      {"text.bubble", "lucide-message-square-text"},
      {"sparkles", "lucide-sparkles"},
      {"tray", "lucide-inbox"},
      {"speedometer", "lucide-gauge"},
      {"gauge", "lucide-gauge"},
      {"shield", "lucide-shield"},
      {"checkmark.shield", "lucide-shield-check"},
      {"exclamationmark.shield", "lucide-shield-alert"},
      {"lock.open", "lucide-lock-open"},
      {"hand.raised", "lucide-hand"},
      {"slider.horizontal.3", "lucide-sliders-horizontal"},
      {"pin", "lucide-pin"},
      {"pin.slash", "lucide-pin-off"},
      {"archivebox", "lucide-archive"},
      {"checklist", "lucide-list-checks"},
      {"questionmark.circle", "lucide-circle-question-mark"},
      {"list.bullet.indent", "lucide-list-tree"},
      {"wrench", "lucide-wrench"},
      {"wrench.and.screwdriver", "tabler-tools"},
      {"person.2", "lucide-users"},
  };
  return table;
}

bool isAssetName(std::string_view name) { return name.starts_with("lucide-") || name.starts_with("tabler-"); }

}  // namespace

// An unknown name, even an empty one, also counts as a symbol; `glyphAsset` is what tells whether
// it has an image.
GlyphKind glyphKind(std::string_view name) {
  if (isAssetName(name)) return GlyphKind::asset;
  if (name == "desktopcomputer" || name == "laptopcomputer") return GlyphKind::tiledSymbol;
  return GlyphKind::symbol;
}

// A given size is returned unscaled, zero and negative too; only the default follows the text: 16
// at scale 1, 24 at 1.5.
double glyphSide(std::optional<double> size, double textScale) { return size ? *size : 16 * textScale; }

std::optional<std::string> glyphAsset(std::string_view name) {
  // A prefixed name passes through even if no such image exists; a symbol must be in the table.
  if (isAssetName(name) || name == kSidebarHomeAsset) return std::string(name);
  const auto& table = symbolAssets();
  auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return std::string(it->second);
}

std::optional<std::filesystem::path> glyphFile(const std::filesystem::path& bundle, std::string_view asset) {
  if (asset.empty() || asset.size() > 128) return std::nullopt;
  // With no dot or slash let through, the result is a direct child of the glyphs directory. The
  // file itself may still not exist.
  const bool safe = std::all_of(asset.begin(), asset.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!safe) return std::nullopt;
  // This asset keeps its own name but borrows another's drawing; the swap follows the checks, so
  // its own name must pass them.
  const std::string_view file = asset == kSidebarHomeAsset ? std::string_view("lucide-house") : asset;
  return bundle / "glyphs" / (std::string(file) + ".svg");
}

std::vector<std::string_view> mappedSymbols() {
  std::vector<std::string_view> names;
  for (const auto& [symbol, asset] : symbolAssets()) names.push_back(symbol);
  return names;
}

// Centred and fitted to the shorter side: a 200 by 100 box at 0, 0 gives d 100 and centre 100, 50.
GlyphPath searchGlyphPath(double x, double y, double width, double height) {
  const double d = std::min(width, height);
  const double cx = x + width / 2;
  const double cy = y + height / 2;
  const double o = 0.04 * d;
  const double rho = 0.345 * d;
  // The step along each axis to the rim at 45 degrees, so the handle starts on the circle: radius
  // 34.5 gives about 24.4.
  const double k = rho / 1.4142135623730951;
  const double lensX = cx - o;
  const double lensY = cy - o;
  using K = PathCommand::Kind;
  // In a 100 by 100 box at 0, 0 the circle spans 11.5 to 80.5 on both axes and the handle runs
  // from about 70.4, 70.4 to 91, 91.5. The handle has no area, so it needs a stroke to show.
  return {
      {.kind = K::ellipse, .x1 = lensX - rho, .y1 = lensY - rho, .x2 = 2 * rho, .y2 = 2 * rho},
      {.kind = K::move, .x1 = lensX + k, .y1 = lensY + k},
      {.kind = K::line, .x1 = cx + 0.41 * d, .y1 = cy + 0.415 * d},
  };
}

GlyphPath outlinePencilPath(double x, double y, double width) {
  // One factor scales both axes of a grid 57 units wide, so the height follows the width: at width
  // 28.5 the first point, 8.4, 49.5, lands at x + 4.2, y + 24.75.
  const double u = width / 57;
  using K = PathCommand::Kind;
  // The end point first, then the controls, each on the grid.
  const auto cmd = [&](K kind, double ex, double ey, double c1x = 0, double c1y = 0, double c2x = 0,
                       double c2y = 0) {
    // Controls left out become x, y and not zero. `painterPath` ignores them, but the equality of
    // commands does not.
    return PathCommand{kind, x + u * ex, y + u * ey, x + u * c1x, y + u * c1y, x + u * c2x, y + u * c2y};
  };
  // The close draws the outline's last edge, back to 8.4, 49.5; the second move then starts a
  // separate open line.
  return {
      cmd(K::move, 8.4, 49.5),
      cmd(K::line, 11.4, 36.5),
      cmd(K::quad, 15, 30.6, 12.3, 33),
      cmd(K::line, 35.4, 10.6),
      cmd(K::curve, 47.7, 22.8, 43.7, 2.3, 55.8, 14.6),
      cmd(K::line, 27.2, 43.5),
      cmd(K::quad, 21.8, 46.9, 24.9, 46.1),
      PathCommand{K::close},
      cmd(K::move, 33.6, 13.5),
      cmd(K::line, 45, 24.9),
  };
}

}  // namespace varn::ui
