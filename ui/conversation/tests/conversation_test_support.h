#pragma once
// The conversation views' tests: a theme, an environment whose services
// record what the views ask for, and a main executor on a manual clock that
// the test moves.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QGuiApplication>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/clock.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_services.h"
#include "ui/conversation/view_tasks.h"
#include "ui/theme/l10n.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/tests/qt_test_app.h"
#include "ui/theme/theme_object.h"

namespace conversation_testing {

// One application for the whole test program (offscreen).
inline QGuiApplication& application() {
  varn::ui::testing::chooseTestSceneGraph();
  static int argc = 1;
  static char name[] = "ui_conversation_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  return app;
}

struct Views {
  Views() {
    varn::ui::TolmL10n::setLanguageOverride("en");
    // Without the bundle every text reads as its key and no glyph draws, so
    // the views' texts fail to compare for a reason the test cannot show.
    // ctest names the bundle of the build tree; a run of the program alone
    // has to name it too.
    if (varn::ui::moduleBundle().empty()) {
      ADD_FAILURE() << "no UI bundle found: run through ctest, or set VARN_UI_BUNDLE_DIR to "
                       "<build>/share/varn-kiv/TolmUI_TolmUI.bundle";
    }
  }

  // Runs what is ready (spawned tasks start and begin their waits).
  void run() {
    for (int i = 0; i < 4; ++i) {
      ioc.restart();
      ioc.poll();
    }
  }
  // Moves the clock and runs what became due.
  void advance(varn::support::Duration by) {
    run();
    clock->advance(by);
    run();
  }
  // The views' tasks: the test's one io_context for both executors, its clock.
  varn::ui::conversation::ViewTasks tasks() { return {ioc.get_executor(), ioc.get_executor(), clock.get()}; }

  // First of the members: the theme below takes its fonts from the
  // application, which a case run alone has not made yet.
  QGuiApplication& app = application();
  boost::asio::io_context ioc;
  std::shared_ptr<varn::support::ManualClock> clock =
      std::make_shared<varn::support::ManualClock>(varn::support::Date{736214400});
  std::vector<std::string> opened;
  std::vector<std::string> pasteboard;
  varn::ui::ThemeObject theme;
  varn::ui::ConversationEnvironment environment{
      varn::ui::makeConversationServices(
          ioc.get_executor(), clock, [this](const std::string& url) { opened.push_back(url); },
          [this](const std::string& text) { pasteboard.push_back(text); }),
      theme};
};

// What the views of a list model heard, one word per signal: "+1" inserted
// at 1, "-0..1" removed, "2>0" moved, "~1" changed, "reset".
struct ListHeard {
  std::vector<std::string> events;
  explicit ListHeard(QAbstractItemModel& model) {
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
      events.push_back("+" + range(first, last));
    });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
      events.push_back("-" + range(first, last));
    });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                     [this](const QModelIndex&, int first, int, const QModelIndex&, int to) {
                       events.push_back(std::to_string(first) + ">" + std::to_string(to));
                     });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [this](const QModelIndex& from, const QModelIndex&) {
      events.push_back("~" + std::to_string(from.row()));
    });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { events.push_back("reset"); });
  }
  static std::string range(int first, int last) {
    return first == last ? std::to_string(first) : std::to_string(first) + ".." + std::to_string(last);
  }
};

}  // namespace conversation_testing
