#pragma once
// The 14-point icon beside a file path: the logo of the file's language when
// its extension is known and the picture is in the resource bundle, a
// document symbol otherwise. The pictures are the bundle's glyph images (the
// Lucide and Tabler sets hold monochrome logos), drawn tinted like every
// other glyph; the image provider's cache keeps them, and a missing one is
// looked for again at the next use.

#include <QColor>
#include <QObject>
#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varn::ui {

namespace code_lang_icon {

// The extension lower-cased, compared exactly: "swift" gives "lang-swift".
std::optional<std::string> assetName(std::string_view extension);
// The last non-empty component's last non-empty part after a ".".
std::optional<std::string> assetNameForPath(std::string_view path);
// The size the picture is drawn at inside its 14-point frame.
double opticalSize(std::string_view asset);
// The bundle glyph that pictures an asset: "lang-go" gives "tabler-brand-golang".
std::optional<std::string_view> glyphName(std::string_view asset);

}  // namespace code_lang_icon

// In QML: CodeLangIcons.source(path, color), the picture tinted in `color`
// ("" for the document symbol), and CodeLangIcons.scale(path).
class CodeLangIcons : public QObject {
  Q_OBJECT
 public:
  explicit CodeLangIcons(std::filesystem::path bundle, QObject* parent = nullptr);
  Q_INVOKABLE QString source(const QString& path, const QColor& color = QColor(0, 0, 0)) const;
  Q_INVOKABLE double scale(const QString& path) const;

 private:
  std::filesystem::path bundle_;
};

}  // namespace varn::ui
