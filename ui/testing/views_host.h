#pragma once
// The views host: one window showing one screen of the conversation views
// over the fixture conversations, with a fake host behind the views' calls
// out (fake_host.h), the main executor and the views' background executor
// pumped by a Qt timer, and the appearance and motion settings a test
// chooses. A screen's view models are built by its own factory when it
// opens and destroyed after its window. Tests only: neither installed nor
// linked by the product. Main thread only; a QGuiApplication must exist.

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

#include "observability/automation/ui_motion_trace.h"
#include "support/clock.h"
#include "ui/conversation/composer/attention_presentation.h"
#include "ui/conversation/view_tasks.h"
#include "ui/testing/views_screen_registry.h"

class QQuickWindow;

namespace varn::session {
class ComposerDraftCoordinator;
}

namespace varn::ui {
class ConversationEnvironment;
}

namespace varn::ui::testing {

class FakeAgent;
class FakeHost;
class HostThreadStore;
struct FakeHostRecord;
struct FixtureConversation;

struct ViewsHostOptions {
  bool dark = false;
  bool reduceMotion = false;
  // The accessibility settings the desktop has none of: the cards' and the
  // diff viewer's colours and marks follow them (ConversationStyle).
  bool increaseContrast = false;
  bool differentiateWithoutColor = false;
  std::optional<double> capturePhase;
  std::string language = "en";
  // Every screen laid out mirrored, as for a right-to-left language: its
  // window's items under LayoutMirroring, the views' direction right to
  // left (ConversationEnvironment::rightToLeft).
  bool rightToLeft = false;
  // The conversation screen's agent is at work when it opens: a turn it has
  // not answered yet, with two of the user's sends queued behind it.
  bool agentWorking = false;
  // Requests whose answers the fake host holds (fake_host.h).
  std::vector<std::string> heldAnswers;
  // The size of every screen's window, the first one's and those opened
  // after it; each screen's own size where none is given.
  std::optional<int> width;
  std::optional<int> height;
  std::filesystem::path fixtures;    // empty: fixtureFolder() (fixture_conversations.h)
  // The thread store's folder, made when missing and kept after the host
  // goes (a host started again on it goes on from there: the conversations
  // as that run left them, its drafts and reading positions); empty: a new
  // temporary folder, removed with the host.
  std::filesystem::path storeFolder;
  std::filesystem::path recordFile;   // the fake host's record (fake_host.h); empty: none
  // The clock that the carets' blink timeout runs on (ui/theme/caret_blink.h);
  // empty: the host's.
  std::shared_ptr<support::Clock> caretClock;
};

// A named element of the window, in window coordinates (points).
struct ViewsElement {
  std::string objectName;
  QRectF rect;
  bool visible = true;  // shown, and not cut away by a clipping ancestor
  // Its centre, where a driver taps it, lies under a surface drawn over it
  // that covers half of it or more (the composer's).
  bool covered = false;
  friend bool operator==(const ViewsElement&, const ViewsElement&) = default;
};

class ViewsHost : public QObject {
  Q_OBJECT

 public:
  // Throws `FixtureError` (fixture_conversations.h) for a fixture that is no
  // conversation, and the store's error for a store folder it cannot use.
  explicit ViewsHost(ViewsHostOptions options, QObject* parent = nullptr);
  ~ViewsHost() override;

  const std::map<std::string, FixtureConversation>& conversations() const;
  // The fixture conversation of that name; throws std::out_of_range when
  // there is none (a screen names its own fixtures).
  const FixtureConversation& conversation(const std::string& name) const;
  const FakeHostRecord& record() const;
  FakeHost& fakeHost();
  // The thread store the fixtures were written into, with the change stream
  // the conversation screen follows; open for the host's life.
  HostThreadStore& threadStore();
  // The composer drafts of every conversation, written through the thread
  // store in the order they were made (the session layer's coordinator).
  const std::shared_ptr<session::ComposerDraftCoordinator>& drafts();
  // The agent behind the fake host, answering through the store.
  FakeAgent& agent();
  ConversationEnvironment& environment();
  const ViewsHostOptions& options() const;
  // The fixture conversation the "conversation" screen shows: the one opened
  // last from the home lists, "permissions" until then.
  const std::string& shownConversation() const;
  // Shows it as the home lists open it: no way back to another's card.
  void showConversation(std::string name);
  // The full screen of the fixture conversation `name` opened from the
  // shown one's attention card, which keeps the deck as it was left; the
  // opened screen's back control returns (`returnFromAttention`), the deck
  // made again taking what was kept (`takeAttentionReturn`). Trips nest.
  void openFromAttention(std::string name, conversation::AttentionAway away);
  bool canReturnFromAttention() const;
  void returnFromAttention();
  std::optional<conversation::AttentionAway> takeAttentionReturn();
  // The host and project folder the next new thread starts on (the home
  // list's new-thread button); the new-thread screen takes it when it opens.
  struct NewThreadPreset {
    std::string hostID;
    std::string project;
  };
  void presetNewThread(NewThreadPreset preset);
  std::optional<NewThreadPreset> takeNewThreadPreset();
  // Where the views' models run their work: the main executor, the
  // background one, the host's clock.
  conversation::ViewTasks tasks();

  // Opens the screen in a window of the given size (else the options' size,
  // else the screen's own), its view models built anew, and waits until the window is
  // shown; false when it failed to load (its factory's error or the QML
  // errors are printed on standard error), and then no screen is open. Must
  // not be called from a task of the host's executors.
  bool open(const ViewsScreen& screen, std::optional<int> width = std::nullopt, std::optional<int> height = std::nullopt);
  // Opens the screen (at the options' size, else its own) as soon as the task running now has
  // finished: for a task of the host's executors, where `open` cannot be
  // called. From the end of the executors' turn until the screen is open
  // they wait, so no task sees or acts on a screen half open (one ready in
  // the same turn still meets the screen going). Of several calls before
  // the opening, the last one holds.
  void openLater(const ViewsScreen& screen);
  // A screen is opening, or waiting to open after the running task.
  bool screenPending() const;
  QQuickWindow* window() const;
  // How many warnings and errors the QML engine reported over the screens
  // opened so far (each is also on standard error).
  std::size_t qmlWarnings() const;
  // The screen open now and its models; null before the first `open`.
  const ViewsScreen* screen() const;
  ViewsScreenModels* screenModels();

  // How the views moved: the events the screens report, the latest ones
  // kept (its origin is the host's start).
  observability::UIMotionTraceRecorder& motion();
  // Records an event of `kind` now.
  void recordMotion(observability::UIMotionTraceEvent event);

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
  // rows: {id, user (whether the user wrote it), text, thinking} maps, one
  // per text node.
  Q_INVOKABLE QVariantList textNodes(const QString& conversation) const;
  // A view's copy: the text to the fake host's pasteboard.
  Q_INVOKABLE void copyText(const QString& text);

 Q_SIGNALS:
  // An opening has ended, whether the screen loaded or not.
  void openingEnded();

 private:
  // What the constructor makes past its options: the thread store with its
  // fixtures, the agent, the drafts, the views' environment, the pump.
  void start();
  bool openNow(const ViewsScreen& screen, std::optional<int> width, std::optional<int> height);
  // The host's one QML engine, its modules installed, and its window's component.
  void makeEngine();

  struct State;
  std::unique_ptr<State> state_;
};

// Writes the elements as JSON: [{"objectName", "x", "y", "width", "height", "visible", "covered"}].
std::string elementsJson(const std::vector<ViewsElement>& elements);

}  // namespace varn::ui::testing
