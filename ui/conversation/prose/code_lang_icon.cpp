/*
 * Turns a file path into the address of a tinted glyph image and a drawing scale. The lookups form
 * a chain: the path gives an extension, the extension an asset name, and the asset name keys both
 * the glyph table and the optical sizes, so its spelling has to agree in all three. A step that
 * finds nothing ends the chain with an empty source or a scale of 1. The lookups use constant
 * tables alone; the bundle path matters only when the glyph's file is looked for.
 */
#include "ui/conversation/prose/code_lang_icon.h"


#include <array>
#include <utility>

#include "support/text.h"
#include "ui/theme/glyphs.h"
#include "ui/theme/qt_text.h"

namespace varn::ui {

namespace code_lang_icon {

// Several extensions share one asset, so the table is searched by its first column and the first
// match wins. The array's size has to follow its rows: too small does not compile, too large adds
// empty pairs at the end.
std::optional<std::string> assetName(std::string_view extension) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 37> kAssets = {{
      {"swift", "lang-swift"},      {"ts", "lang-typescript"},     {"tsx", "lang-typescript"},
      {"mts", "lang-typescript"},   {"cts", "lang-typescript"},    {"js", "lang-javascript"},
      {"jsx", "lang-javascript"},   {"mjs", "lang-javascript"},    {"cjs", "lang-javascript"},
      {"py", "lang-python"},        {"pyi", "lang-python"},        {"go", "lang-go"},
      {"rs", "lang-rust"},          {"java", "lang-java"},         {"kt", "lang-kotlin"},
      {"kts", "lang-kotlin"},       {"rb", "lang-ruby"},           {"php", "lang-php"},
      {"c", "lang-c"},              {"h", "lang-c"},               {"cpp", "lang-cplusplus"},
      {"cc", "lang-cplusplus"},     {"cxx", "lang-cplusplus"},     {"hpp", "lang-cplusplus"},
      {"hh", "lang-cplusplus"},     {"cs", "lang-csharp"},         {"m", "lang-objectivec"},
      {"mm", "lang-objectivec"},    {"sh", "lang-bash"},           {"bash", "lang-bash"},
      {"zsh", "lang-bash"},         {"html", "lang-html5"},        {"htm", "lang-html5"},
      {"css", "lang-css3"},         {"scss", "lang-css3"},         {"sass", "lang-css3"},
      {"vue", "lang-vuejs"},
  }};
  const std::string lowered = support::toLowercase(extension);
  // An empty extension never reaches the table, so it cannot match an empty name there.
  if (lowered.empty()) return std::nullopt;
  for (const auto& [name, asset] : kAssets) {
    if (name == lowered) return std::string(asset);
  }
  return std::nullopt;
}

// "src/App.TSX/" has the last component "App.TSX", the extension "TSX" and so the asset
// "lang-typescript".
std::optional<std::string> assetNameForPath(std::string_view path) {
  std::string_view last;
  for (const std::string_view component : support::splitOn(path, '/')) {
    if (!component.empty()) last = component;
  }
  // Without this test a file named just "go" or "java" would be its own last part and pass for an
  // extension.
  if (last.empty() || last.find('.') == std::string_view::npos) return std::nullopt;
  std::string_view extension;
  // The last part that is not empty wins: "a.d.ts" gives "ts", "main.cpp." gives "cpp", and
  // ".bash" gives "bash".
  for (const std::string_view part : support::splitOn(last, '.')) {
    if (!part.empty()) extension = part;
  }
  // A name made of dots alone, such as "..", has no extension.
  if (extension.empty()) return std::nullopt;
  return assetName(extension);
}

// Sizes differ so that logos of unequal shape can be balanced; "lang-go" at 17 is larger than the
// 14-point frame. Of the assets named above, only "lang-typescript" takes the final 14.
double opticalSize(std::string_view asset) {
  if (asset == "lang-go") return 17;
  if (asset == "lang-bash" || asset == "lang-html5" || asset == "lang-java") return 13.5;
  if (asset == "lang-javascript") return 13;
  if (asset == "lang-vuejs") return 12.75;
  if (asset == "lang-php") return 12.5;
  if (asset == "lang-swift" || asset == "lang-rust" || asset == "lang-c" || asset == "lang-objectivec") return 12;
  if (asset == "lang-csharp" || asset == "lang-cplusplus") return 11.75;
  if (asset == "lang-css3") return 11;
  if (asset == "lang-python") return 10.75;
  if (asset == "lang-kotlin") return 10.5;
  if (asset == "lang-ruby") return 10;
  return 14;
}

// The views returned point into a static table, so they outlive the call.
std::optional<std::string_view> glyphName(std::string_view asset) {
  // The sets' closest pictures: their brand logos where they have one; Java's
  // cup, Ruby's gem, a terminal for the shells, and C's hexagon (with an O for
  // Objective-C) where they have none.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kGlyphs = {{
      {"lang-swift", "tabler-brand-swift"},
      {"lang-typescript", "tabler-brand-typescript"},
      {"lang-javascript", "tabler-brand-javascript"},
      {"lang-python", "tabler-brand-python"},
      {"lang-go", "tabler-brand-golang"},
      {"lang-rust", "tabler-brand-rust"},
      {"lang-java", "tabler-coffee"},
      {"lang-kotlin", "tabler-brand-kotlin"},
      {"lang-ruby", "lucide-gem"},
      {"lang-php", "tabler-brand-php"},
      {"lang-c", "tabler-hexagon-letter-c"},
      {"lang-cplusplus", "tabler-brand-cpp"},
      {"lang-csharp", "tabler-brand-c-sharp"},
      {"lang-objectivec", "tabler-hexagon-letter-o"},
      {"lang-bash", "lucide-square-terminal"},
      {"lang-html5", "tabler-brand-html5"},
      {"lang-css3", "tabler-brand-css3"},
      {"lang-vuejs", "tabler-brand-vue"},
  }};
  for (const auto& [name, glyph] : kGlyphs) {
    if (name == asset) return glyph;
  }
  return std::nullopt;
}

}  // namespace code_lang_icon

CodeLangIcons::CodeLangIcons(std::filesystem::path bundle, QObject* parent)
    : QObject(parent), bundle_(std::move(bundle)) {}

QString CodeLangIcons::source(const QString& path, const QColor& color) const {
  const auto asset = code_lang_icon::assetNameForPath(path.toStdString());
  if (!asset || bundle_.empty()) return {};
  const auto glyph = code_lang_icon::glyphName(*asset);
  if (!glyph) return {};
  const auto file = glyphFile(bundle_, *glyph);
  std::error_code error;
  // The error code form reports a file system failure as "not a regular file" instead of throwing.
  if (!file || !std::filesystem::is_regular_file(*file, error)) return {};  // looked for again next time
  // An invalid colour is drawn as opaque black.
  const QColor tint = color.isValid() ? color : QColor(0, 0, 0);
  return QStringLiteral("image://glyph/%1?%2")
      .arg(qs(*glyph), tint.name(QColor::HexArgb).mid(1));
}

// The optical size as a fraction of the 14-point frame: 17 / 14 is about 1.21 for Go, 10 / 14
// about 0.71 for Ruby.
double CodeLangIcons::scale(const QString& path) const {
  const auto asset = code_lang_icon::assetNameForPath(path.toStdString());
  return asset ? code_lang_icon::opticalSize(*asset) / 14.0 : 1.0;
}

}  // namespace varn::ui
