// The views host as a program started by hand: run from the build tree it
// takes the build's own resource bundle without being told, and a bundle
// found nowhere ends it with one line on standard error, not an abort; a
// fixture that is no conversation ends it with status 2 and a line that
// names the file and where in it the fault is; held open to count its GUI
// thread's stretches, it draws the screen asked for after them; its
// --right-to-left lays the screen out mirrored.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/tests/temporary_directory.h"
#include "ui/testing/tests/host_hang_bound.h"

namespace views_host_bundle_test {

struct HostRun {
  int status = -1;
  QString errors;
};

// The host with `environment` changed as given (an empty value removes the name).
HostRun runHost(const QStringList& args, const std::vector<std::pair<QString, QString>>& changes) {
  QProcess host;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : changes) {
    if (value.isEmpty()) environment.remove(name);
    else environment.insert(name, value);
  }
  host.setProcessEnvironment(environment);
  host.start(VARN_VIEWS_HOST, args);
  EXPECT_TRUE(host.waitForFinished(views_host_test::hostHangBoundMs));
  HostRun run;
  run.status = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
  run.errors = QString::fromUtf8(host.readAllStandardError());
  return run;
}

// Without VARN_UI_BUNDLE_DIR the host gets past its bundle to the screen it
// was asked for (here none of that name, which ends it cheaply).
TEST(ViewsHostBundle, TheHostFindsTheBuildsBundleByItself) {
  const HostRun run = runHost({"--screen", "no-such-screen"}, {{"VARN_UI_BUNDLE_DIR", ""}, {"XDG_DATA_DIRS", "/nonexistent"}});
  const std::string errors = run.errors.toStdString();
  EXPECT_EQ(run.status, 2) << errors;
  EXPECT_NE(errors.find("no screen named \"no-such-screen\""), std::string::npos) << errors;
  EXPECT_EQ(errors.find("bundle"), std::string::npos) << errors;
}

TEST(ViewsHostBundle, ABundleFoundNowhereEndsTheHostWithOneLine) {
  const HostRun run = runHost({"--screen", "code"}, {{"VARN_UI_BUNDLE_DIR", "/nonexistent-bundle"},
                                                 {"XDG_DATA_DIRS", "/nonexistent"}});
  EXPECT_EQ(run.status, 1);
  const std::string errors = run.errors.toStdString();
  EXPECT_TRUE(errors.starts_with("varn-views-host: unable to find bundle named TolmUI_TolmUI")) << errors;
  EXPECT_NE(errors.find("/nonexistent-bundle"), std::string::npos) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

// A fixture folder of one file (the host reads fixtures from
// VARN_SOURCE_DIR's ui/testing/fixtures): the host says which file is no
// conversation and where, in one line, and ends with status 2.
TEST(ViewsHostBundle, AFixtureThatIsNoConversationEndsTheHostWithStatusTwo) {
  struct Case {
    const char* name;
    std::string text;
    std::string where;  // in the line the host writes
  };
  const std::string message = R"({"hostID":"h","agentID":"a","messages":[{"id":"m","agentID":"a","role":"user",)"
                              R"("parts":[{"text":{"_0":{"content":")";
  const std::string rest = R"(","thinking":false}}}],"state":"done","createdAt":1}]})";
  const std::vector<Case> cases = {
      {"invalid UTF-8 in a text", message + "caf\xC3(" + rest, "is not valid UTF-8 at byte 117 (line 1, column 117)"},
      {"a truncated document", "{\n  \"hostID\": \"h\",\n  \"agentID\": [\n", "is not JSON at byte"},
      {"a message with no agent", R"({"hostID":"h","agentID":"a","messages":[{"id":"m"}]})",
       "is not a conversation at messages[0]"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const varn::support::testing::TemporaryDirectory root("views-host-fixtures");
    const std::filesystem::path folder = root.path() / "ui/testing/fixtures";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "broken.json", std::ios::binary) << each.text;
    const HostRun run = runHost({"--screen", "code"}, {{"VARN_SOURCE_DIR", QString::fromStdString(root.path().string())}});
    const std::string errors = run.errors.toStdString();
    EXPECT_EQ(run.status, 2) << errors;
    // The host's one line (Qt may have said something of its own before).
    std::vector<std::string> said;
    for (const QString& line : run.errors.split('\n')) {
      if (line.startsWith("varn-views-host: ")) said.push_back(line.toStdString());
    }
    ASSERT_EQ(said.size(), 1u) << errors;
    EXPECT_TRUE(said[0].starts_with("varn-views-host: the fixture " + (folder / "broken.json").string() + " " +
                                    each.where))
        << said[0];
  }
}

// Held open for its GUI thread's stretches, then drawn: on the window's own
// render thread (OpenGL, as a desktop draws it; the sanitized build's GL
// driver keeps allocations past its unloading, so leaks are not read here).
TEST(ViewsHostBundle, TheStretchesCountedTheScreenIsDrawnAfterThem) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs scripts/with-xvfb";
  const varn::support::testing::TemporaryDirectory folder("views-host-stretches");
  const std::string picture = folder.sub("conversation.png");
  const QString asan = QProcessEnvironment::systemEnvironment().value("ASAN_OPTIONS");
  const HostRun run = runHost({"--screen", "conversation", "--gui-stretches", "1", "--grab", QString::fromStdString(picture)},
                              {{"QT_QUICK_BACKEND", ""}, {"ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "detect_leaks=0"}});
  const std::string errors = run.errors.toStdString();
  EXPECT_EQ(run.status, 0) << errors;
  EXPECT_NE(errors.find("gui stretches: first "), std::string::npos) << errors;
  const QImage drawn(QString::fromStdString(picture));
  EXPECT_EQ(drawn.width(), 560) << errors;
  EXPECT_GT(drawn.height(), 0);
}

// Laid out mirrored by its own flag (Qt's -reverse is no option of it,
// refused with the usage, which names the flag): the conversation's bar
// with its more menu at the left and its title at the right.
TEST(ViewsHostBundle, ItsRightToLeftFlagMirrorsTheScreen) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs scripts/with-xvfb";
  const HostRun reversed = runHost({"--screen", "conversation", "-reverse"}, {});
  EXPECT_EQ(reversed.status, 2);
  EXPECT_TRUE(reversed.errors.contains("[--right-to-left]")) << reversed.errors.toStdString();
  const varn::support::testing::TemporaryDirectory folder("views-host-mirrored");
  for (const bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "as it is");
    const std::string elements = folder.sub(mirrored ? "mirrored.json" : "plain.json");
    QStringList args{"--screen", "conversation", "--elements", QString::fromStdString(elements)};
    if (mirrored) args.push_back("--right-to-left");
    const HostRun run = runHost(args, {});
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    std::ifstream in(elements);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto xOf = [&](const std::string& name) -> double {
      const std::size_t at = text.find("\"objectName\":\"" + name + "\"");
      const std::size_t x = at == std::string::npos ? at : text.find("\"x\":", at);
      return x == std::string::npos ? -1 : std::strtod(text.c_str() + x + 4, nullptr);
    };
    const double more = xOf("conversation.more");
    const double title = xOf("conversation.title");
    ASSERT_GE(more, 0) << text.substr(0, 400);
    ASSERT_GE(title, 0) << text.substr(0, 400);
    EXPECT_EQ(more < title, mirrored);
  }
}

}  // namespace views_host_bundle_test
