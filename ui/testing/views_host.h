#pragma once
// The views host: one window showing one screen of the conversation views
// over the fixture conversations, with a fake host behind the views' calls
// out (the links they open, what they copy), the main executor pumped by a Qt
// timer, and the appearance and motion settings a test chooses. Tests only:
// neither installed nor linked by the product. Main thread only; a
// QGuiApplication must exist.

#include <QObject>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/testing/views_screen_registry.h"

class QQuickWindow;

namespace varn::ui {
class ConversationEnvironment;
}

namespace varn::ui::testing {

struct FixtureConversation;

struct ViewsHostOptions {
  bool dark = false;
  bool reduceMotion = false;
  std::optional<double> capturePhase;
  std::string language = "en";
  std::filesystem::path fixtures;    // empty: fixtureFolder() (fixture_conversations.h)
  std::filesystem::path storeFolder;  // empty: a new temporary folder
};

// What the views asked of their host.
struct FakeHostRecord {
  std::vector<std::string> openedURLs;
  std::vector<std::string> pasteboardWrites;
};

// A named element of the window, in window coordinates (points).
struct ViewsElement {
  std::string objectName;
  QRectF rect;
  bool visible = true;
};

class ViewsHost : public QObject {
  Q_OBJECT

 public:
  explicit ViewsHost(ViewsHostOptions options, QObject* parent = nullptr);
  ~ViewsHost() override;

  const std::map<std::string, FixtureConversation>& conversations() const;
  const FakeHostRecord& record() const;
  ConversationEnvironment& environment();

  // Opens the screen in a window of the given size (the screen's own size
  // when none) and waits until the window is shown; false when it failed to
  // load (the QML errors are printed on standard error).
  bool open(const ViewsScreen& screen, std::optional<int> width = std::nullopt, std::optional<int> height = std::nullopt);
  QQuickWindow* window() const;

  // Lets the window's work run (the executor, frames) for `milliseconds`.
  void settle(int milliseconds);
  // What the window draws now, saved as PNG when `path` is not empty.
  QImage grab(const std::filesystem::path& path = {});
  // Every item of the window with an object name.
  std::vector<ViewsElement> elements() const;

  // --- for the screens' QML (the context property "viewsHost")
  // The code blocks of a conversation's agent texts: {code, language} maps.
  Q_INVOKABLE QVariantList codeBlocks(const QString& conversation) const;
  // The text parts of a conversation's display messages, cut into message
  // rows: {id, role, text, thinking} maps, one per text node.
  Q_INVOKABLE QVariantList textNodes(const QString& conversation) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes the elements as JSON: [{"objectName", "x", "y", "width", "height", "visible"}].
std::string elementsJson(const std::vector<ViewsElement>& elements);

}  // namespace varn::ui::testing
