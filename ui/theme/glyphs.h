#pragma once
// Named icons: the icon tokens, how the glyph view draws a name, the system
// symbol names' images, and the geometry of the drawn search glyph.
//
// Names come in two kinds. "lucide-…" and "tabler-…" name images in the
// resource bundle's "glyphs" folder, drawn in a square of the
// requested side (or the default 16 points scaled with the text size).
// Every other name is a system symbol name; Linux has no symbol set of its
// own, so each symbol the views use maps to one of the bundled images
// (`symbolAsset`) and takes its size from the surrounding font. The two
// computer symbols ("desktopcomputer", "laptopcomputer", exactly) are drawn
// on a small tile. Pure functions; thread-safe.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/theme/glyph_path.h"

namespace varn::ui {

namespace icon {
inline constexpr std::string_view allow = "checkmark.circle.fill";
inline constexpr std::string_view branch = "arrow.triangle.branch";
inline constexpr std::string_view chevronBackward = "chevron.backward";
inline constexpr std::string_view chevronDown = "chevron.down";
inline constexpr std::string_view chevronRight = "chevron.right";
inline constexpr std::string_view closeCircleFill = "xmark.circle.fill";
inline constexpr std::string_view copy = "square.on.square";
inline constexpr std::string_view deleteIcon = "trash";  // "delete" in the design; a C++ keyword here
inline constexpr std::string_view dismiss = "xmark";
inline constexpr std::string_view doc = "doc";
inline constexpr std::string_view docText = "doc.text";
inline constexpr std::string_view done = "checkmark";
inline constexpr std::string_view edit = "pencil";
inline constexpr std::string_view emptyCircle = "circle";
inline constexpr std::string_view expired = "clock.badge.exclamationmark";
inline constexpr std::string_view folder = "folder";
inline constexpr std::string_view goal = "tabler-target-arrow";
inline constexpr std::string_view jumpToBottom = "arrow.down";
inline constexpr std::string_view model = "cube";
inline constexpr std::string_view more = "ellipsis";
inline constexpr std::string_view newThread = "square.and.pencil";
inline constexpr std::string_view pending = "hourglass";
inline constexpr std::string_view photo = "photo";
inline constexpr std::string_view provider = "person.crop.circle";
inline constexpr std::string_view reorder = "chevron.up.chevron.down";
inline constexpr std::string_view search = "magnifyingglass";
inline constexpr std::string_view send = "paperplane.fill";
inline constexpr std::string_view settings = "gearshape";
inline constexpr std::string_view share = "square.and.arrow.up";
inline constexpr std::string_view skill = "lucide-zap";
inline constexpr std::string_view stale = "clock.badge.checkmark";
inline constexpr std::string_view warning = "exclamationmark.triangle";
}  // namespace icon

enum class GlyphKind { asset, tiledSymbol, symbol };

// How the glyph view draws a name, decided on each draw.
GlyphKind glyphKind(std::string_view name);
// The side of an asset glyph: the given size, else 16 points × the text scale.
double glyphSide(std::optional<double> size, double textScale);

// The bundle image a name draws: an asset name is itself; a system symbol the
// views use maps to its image; any other symbol has none.
std::optional<std::string> glyphAsset(std::string_view name);
// The images of the sidebar icons.
inline constexpr std::string_view kSidebarMenuAsset = "tabler-menu-2";
inline constexpr std::string_view kSidebarHomeAsset = "sidebar-home";

// The file of a bundle image: <bundle>/glyphs/<asset>.svg ("sidebar-home" is
// the house of the Lucide set). None for a name that could leave the folder.
std::optional<std::filesystem::path> glyphFile(const std::filesystem::path& bundle, std::string_view asset);

// Every system symbol name that has an image, for tests and tools.
std::vector<std::string_view> mappedSymbols();

// The search glyph for a rectangle: the lens circle (an ellipse) and the
// open handle line (a move and a line), stroked with round caps.
GlyphPath searchGlyphPath(double x, double y, double width, double height);

// The outline pencil on its 57-unit grid: the closed body and the open band
// line, scaled by width / 57 (the height is not used, so the pencil keeps its
// proportions).
GlyphPath outlinePencilPath(double x, double y, double width);
// The pencil's stroke: 5 grid units.
inline double outlinePencilLineWidth(double size) { return size * 5 / 57; }

}  // namespace varn::ui
