/*
 * Draws screens for tests by writing each request to a child process as one line of JSON, then
 * loading the picture and element files it leaves on disk. The process sits in a function-local
 * singleton, so it outlives a single call of draw. A null host_ means none is held, and the next
 * drawing starts one. A missing answer and the end of the test program both go through finish(),
 * which gives the process up.
 */
#include "ui/testing/tests/shared_views_host.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "ui/testing/tests/host_hang_bound.h"

namespace views_host_test {
namespace {

std::filesystem::path renderDir() {
  const char* dir = std::getenv("VARN_RENDER_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

class SharedHost {
 public:
  static SharedHost& instance() {
    static SharedHost host;
    return host;
  }

  // Draws with the host's command-line arguments; true once it answered
  // "drawn".
  bool draw(const QStringList& arguments) {
    if (!host_ && !start()) return false;
    varn::support::Json request = varn::support::Json::array();
    for (const QString& argument : arguments) request.push_back(argument.toStdString());
    host_->write(QByteArray::fromStdString(request.dump() + "\n"));
    const auto bound = std::chrono::steady_clock::now() + hostHangBound;
    while (!host_->canReadLine()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - std::chrono::steady_clock::now());
      if (left.count() <= 0 || host_->state() == QProcess::NotRunning) break;
      // With 2500 ms left, this waits at most 1000 ms before the deadline and the process state
      // are looked at again.
      host_->waitForReadyRead(static_cast<int>(std::min<long long>(left.count(), 1000)));
    }
    if (!host_->canReadLine()) {
      ADD_FAILURE() << "the views host did not answer";
      finish();
      return false;
    }
    return host_->readLine().trimmed() == "drawn";
  }

  // Ends the host at the end of its input; false (with a failure) when it
  // did not end cleanly.
  bool finish() {
    if (!host_) return true;
    // Moving the process out first leaves host_ null on every path, so a later drawing starts
    // afresh and a second finish() returns true.
    std::unique_ptr<QProcess> host = std::move(host_);
    host->closeWriteChannel();
    const bool ended = host->waitForFinished(hostHangBoundMs);
    if (!ended) host->kill();
    const bool clean = ended && host->exitStatus() == QProcess::NormalExit && host->exitCode() == 0;
    EXPECT_TRUE(clean) << "the views host ended with status " << host->exitCode();
    return clean;
  }

 private:
  bool start() {
    host_ = std::make_unique<QProcess>();
    // Error output goes to the test's own stderr, so readLine() meets only what the host writes to
    // stdout.
    host_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host_->start(VARN_VIEWS_HOST, {"--serve"});
    if (!host_->waitForStarted(hostHangBoundMs)) {
      ADD_FAILURE() << "the views host did not start";
      // Without the reset, the next draw would write to a process that never started.
      host_.reset();
      return false;
    }
    return true;
  }

  std::unique_ptr<QProcess> host_;
};

class SharedHostEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { SharedHost::instance().finish(); }
};
// Registered during static initialization, before the tests run; GoogleTest owns and deletes the
// object.
[[maybe_unused]] ::testing::Environment* const sharedHostEnvironment =
    ::testing::AddGlobalTestEnvironment(new SharedHostEnvironment);

}  // namespace

Drawn draw(const std::string& screen, const std::string& name, const QStringList& flags, int width, int height) {
  const std::filesystem::path png = renderDir() / (name + ".png");
  const std::filesystem::path json = renderDir() / (name + ".json");
  std::filesystem::create_directories(renderDir());
  // A file left by an earlier drawing of the same name would otherwise pass for this one's result.
  std::filesystem::remove(png);
  std::filesystem::remove(json);
  QStringList args{"--screen", QString::fromStdString(screen), "--size", QStringLiteral("%1x%2").arg(width).arg(height),
                   "--grab", QString::fromStdString(png.string()), "--elements", QString::fromStdString(json.string())};
  args += flags;
  // A failure here does not return, so the image is null if no picture was written.
  EXPECT_TRUE(SharedHost::instance().draw(args)) << screen;
  Drawn drawn;
  drawn.image = QImage(QString::fromStdString(png.string()));
  std::ifstream in(json);
  drawn.elements = varn::support::parseJson(std::string(std::istreambuf_iterator<char>(in), {}));
  return drawn;
}

}  // namespace views_host_test
