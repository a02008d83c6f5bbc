#pragma once
// The screens the views host can open, by name. Each area of the
// conversation views adds its own in a file of its own
// (`registerProseScreens`, `registerDiffScreens`, `registerCardScreens`, ...)
// and `allScreens` lists them.
//
// A screen is the QML of the window's content (a file of the host's own QML,
// ui/testing/qml/) and, when its views draw from C++ view models, a factory
// that builds them each time the screen opens, over the host's fixture
// conversations (read from its thread store) and its fake host. The factory
// names each model for the QML (a context property) and adds the automation
// actions the screen carries out on its views.

#include <QObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "observability/automation/semantic_action.h"
#include "observability/automation/semantic_state.h"

namespace varn::ui::testing {

class ViewsHost;

// Carries out one action on the screen's views; the request's key is the
// result's.
using ViewsScreenAction =
    std::function<observability::SemanticActionResult(const observability::SemanticActionRequest& request)>;

// What a screen's action answers when it was carried out: success, with what
// it did.
observability::SemanticActionResult screenActionDone(std::string detail);

// What a screen's factory built: the view models (kept for as long as the
// screen is open, and destroyed after its QML), their names, the screen's
// actions and what it shows.
class ViewsScreenModels {
 public:
  // Keeps `model` and hands it to the QML as `name`.
  template <class T>
  T* expose(const QString& name, std::unique_ptr<T> model) {
    T* raw = model.get();
    exposed_.emplace_back(name, QVariant::fromValue(static_cast<QObject*>(raw)));
    owned_.push_back(std::move(model));
    return raw;
  }
  // Keeps the models and hands them to the QML as one list `name` (a
  // Repeater's model: each delegate's `modelData`).
  template <class T>
  std::vector<T*> exposeList(const QString& name, std::vector<std::unique_ptr<T>> models) {
    std::vector<T*> raw;
    QList<QObject*> list;
    for (auto& model : models) {
      raw.push_back(model.get());
      list.push_back(model.get());
      owned_.push_back(std::move(model));
    }
    exposed_.emplace_back(name, QVariant::fromValue(list));
    return raw;
  }
  // Hands a plain value to the QML as `name`.
  void exposeValue(const QString& name, QVariant value) { exposed_.emplace_back(name, std::move(value)); }
  // Keeps `model` without a name (a model another one refers to).
  template <class T>
  T* keep(std::unique_ptr<T> model) {
    T* raw = model.get();
    owned_.push_back(std::move(model));
    return raw;
  }
  void onAction(observability::SemanticActionKind kind, ViewsScreenAction action) {
    actions_[kind] = std::move(action);
  }

  const std::vector<std::pair<QString, QVariant>>& exposed() const { return exposed_; }
  const ViewsScreenAction* action(observability::SemanticActionKind kind) const {
    const auto found = actions_.find(kind);
    return found == actions_.end() ? nullptr : &found->second;
  }

  // The fixture conversation on screen, if the screen shows one.
  std::optional<std::string> conversation;
  // Adds what the screen shows to the automation's state document (the
  // new-thread face, ...); none: the host's own parts say all.
  std::function<void(observability::SemanticState&)> describe;
  // Whether the screen's first work is done (a timeline that opens at its
  // tail shows itself only once its tail has settled); a grab waits for it.
  // None: done once the window is shown.
  std::function<bool()> settled;

 private:
  std::vector<std::unique_ptr<QObject>> owned_;
  std::vector<std::pair<QString, QVariant>> exposed_;
  std::map<observability::SemanticActionKind, ViewsScreenAction> actions_;
};

// The QML of a screen's content, whose root item the host lays in its
// window: a file of the host's QML (ui/testing/qml/, "CodeScreen.qml") or
// another QML file (a test's own), its root made with the given initial
// properties (what differs between screens that share the file).
class ViewsScreenQml {
 public:
  ViewsScreenQml(const char* file, QVariantMap properties = {});
  explicit ViewsScreenQml(QUrl url, QVariantMap properties = {})
      : url_(std::move(url)), properties_(std::move(properties)) {}

  const QUrl& url() const { return url_; }
  const QVariantMap& properties() const { return properties_; }

 private:
  QUrl url_;
  QVariantMap properties_;
};

struct ViewsScreen {
  std::string name;         // "prose", "code", ...
  std::string description;  // one line, for --list
  int width = 800;          // the window's default size, points
  int height = 900;
  ViewsScreenQml content;
  // Builds the screen's view models when it opens; none: its QML needs none.
  std::function<ViewsScreenModels(ViewsHost&)> models = {};
  // The page the automation channel reports while the screen is open.
  observability::SemanticRoutePage page = observability::SemanticRoutePage::thread;
};

class ViewsScreenRegistry {
 public:
  void add(ViewsScreen screen);
  const ViewsScreen* find(const std::string& name) const;
  const std::vector<ViewsScreen>& screens() const { return screens_; }

 private:
  std::vector<ViewsScreen> screens_;
};

// Every area's screens.
ViewsScreenRegistry allScreens();
// The screen of that name among them, kept for as long as the program runs
// (the screen one screen opens on another); throws std::out_of_range for a
// name no area has.
const ViewsScreen& screenNamed(const std::string& name);

// The screens of the prose area: prose, table and code views.
void registerProseScreens(ViewsScreenRegistry& registry);
// The diff views: the diff view, the diff viewer sheet, the workspace's
// files and the turn changes card.
void registerDiffScreens(ViewsScreenRegistry& registry);
// The permission, question and plan cards and the needs-you queue.
void registerCardScreens(ViewsScreenRegistry& registry);
// The composer's card: idle, focused, with attachments, with the plus popover.
void registerComposerScreens(ViewsScreenRegistry& registry);
// The pending queue and the queue drawer over a queue on the fake host.
void registerQueueScreens(ViewsScreenRegistry& registry);
// The composer's accessories on their own: the image viewer and the
// annotation sheet.
void registerAccessoryScreens(ViewsScreenRegistry& registry);
// The timeline over a long fixture conversation (settled and streaming) and
// its chrome.
void registerTimelineScreens(ViewsScreenRegistry& registry);
// The timeline's rows of two finished turns, folded and open, with a group
// of tool messages and the reply actions.
void registerTimelineRowScreens(ViewsScreenRegistry& registry);
// A conversation's subagents: the timeline's disclosure, the count chip,
// the picker and a pushed transcript.
void registerSubagentScreens(ViewsScreenRegistry& registry);
// The timeline's turn diffs over a host whose reads answer as scripted:
// loaded, failed with a retry, and still loading.
void registerTurnDiffScreens(ViewsScreenRegistry& registry);
// The timeline with an older page that the sync banner's retry loads.
void registerOlderPageScreens(ViewsScreenRegistry& registry);
// The new-thread screen at each stage: fresh, configured, a panel open, the
// environment picker, project creation, creating and failed; and the one
// over the session layer's model whose host is the fake host.
void registerNewThreadScreens(ViewsScreenRegistry& registry);
// The home screen over the fixture conversations.
void registerHomeScreens(ViewsScreenRegistry& registry);
// The message rows: the user's side (sent photos, annotations, a long text)
// and the agent's (steps, thinking, tool cards, an error, file attachments).
void registerMessageScreens(ViewsScreenRegistry& registry);
// One conversation (the one opened last): its messages, its permission
// requests and the composer.
void registerConversationScreens(ViewsScreenRegistry& registry);

}  // namespace varn::ui::testing
