// Where the views host finds its resource bundle: run from the build tree it
// takes the build's own without being told, and a bundle found nowhere ends
// it with one line on standard error, not an abort. Neither opens a screen.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace views_host_bundle_test
