// The resolver on the real file system: fixtures in a temporary home folder,
// read through the live seam. Links, FIFOs, oversized files and bytes that
// are not UTF-8 never reach a reader, and nothing of a file's text is logged
// or printed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "agent-configs/agent_config_resolver.h"
#include "observability/log_store.h"
#include "support/path.h"

namespace varn::agent_configs {
namespace live_file_system_seam_test {

namespace fs = std::filesystem;

const support::Date when = *support::parseIso8601("2024-05-01T12:34:56Z");

class TemporaryHome {
 public:
  TemporaryHome() {
    std::string pattern = (fs::temp_directory_path() / "varn-agent-configs.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TemporaryHome() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  const fs::path& path() const { return path_; }

  fs::path write(const std::string& relative, const std::string& text) const {
    const fs::path file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  AgentConfigCatalog resolve() const {
    return AgentConfigResolver::resolve(AgentConfigRegistry::entries(), FileSystemSeam::liveIn(path_.string()), when);
  }

 private:
  fs::path path_;
};

AgentConfigEntry entry(AgentKind kind, bool installed, std::optional<std::string> model = std::nullopt,
                       std::optional<std::string> endpoint = std::nullopt, bool parseFailed = false) {
  return AgentConfigEntry{kind, installed, std::move(model), std::move(endpoint), parseFailed};
}

TEST(LiveFileSystemSeam, ReadsTheFourToolsFiles) {
  TemporaryHome home;
  home.write(".dodiv/config.toml",
             "model = \"gpt-5\"\nmodel_provider = \"acme\"\n\n[model_providers.acme]\nbase_url = \"https://acme.example/v1\"\n");
  home.write(".claude/settings.json", R"({"env":{"ANTHROPIC_MODEL":"opus"}})");
  home.write(".gemini/settings.json", R"({"theme":"dark"})");
  home.write(".config/opencode/opencode.json",
             R"({"model":"local/qwen","provider":{"local":{"options":{"baseURL":"http://127.0.0.1:11434/v1"}}}})");
  const AgentConfigCatalog catalog = home.resolve();
  EXPECT_EQ(catalog.generatedAt, when);
  EXPECT_EQ(catalog.entries,
            (std::vector{entry(AgentKind::dodiv, true, "gpt-5", "https://acme.example/v1"), entry(AgentKind::claude, true, "opus"),
                         entry(AgentKind::gemini, true, std::nullopt, std::nullopt, true),
                         entry(AgentKind::opencode, true, "local/qwen", "http://127.0.0.1:11434/v1")}));
  EXPECT_EQ(TemporaryHome().resolve().entries,
            (std::vector{entry(AgentKind::dodiv, false), entry(AgentKind::claude, false), entry(AgentKind::gemini, false),
                         entry(AgentKind::opencode, false)}));
}

TEST(LiveFileSystemSeam, LinksFoldersAndFifosAreAbsent) {
  TemporaryHome home;
  const fs::path target = home.write("dotfiles/settings.json", R"({"env":{"ANTHROPIC_MODEL":"opus"}})");
  fs::create_directories(home.path() / ".claude");
  fs::create_symlink(target, home.path() / ".claude/settings.json");
  fs::create_directories(home.path() / ".gemini/settings.json");
  fs::create_directories(home.path() / ".dodiv");
  const fs::path fifo = home.path() / ".dodiv/config.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const auto catalog = home.resolve();
  EXPECT_EQ(catalog.entries.at(0), entry(AgentKind::dodiv, false));
  EXPECT_EQ(catalog.entries.at(1), entry(AgentKind::claude, false));
  EXPECT_EQ(catalog.entries.at(2), entry(AgentKind::gemini, false));

  // Read directly (as after a swap behind `exists`): refused at once, without
  // following the link or waiting for the FIFO's writer.
  const FileSystemSeam seam = FileSystemSeam::liveIn(home.path().string());
  EXPECT_EQ(seam.read((home.path() / ".claude/settings.json").string()), std::nullopt);
  EXPECT_EQ(seam.read((home.path() / ".gemini/settings.json").string()), std::nullopt);
  auto fifoRead = std::async(std::launch::async, [&] { return seam.read(fifo.string()); });
  if (fifoRead.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    // Release the blocked reader so that the test fails instead of hanging.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "reading a FIFO blocked";
  }
  EXPECT_EQ(fifoRead.get(), std::nullopt);
  EXPECT_TRUE(seam.exists(target.string()));
  EXPECT_FALSE(seam.exists((home.path() / "missing").string()));
}

TEST(LiveFileSystemSeam, SizeLimitAndBadUtf8) {
  TemporaryHome home;
  const std::string prefix = R"({"model":")";
  const std::string suffix = R"("})";
  const std::string atLimit = prefix + std::string(262'144 - prefix.size() - suffix.size(), 'g') + suffix;
  home.write(".gemini/settings.json", atLimit);
  const fs::path over = home.write(".claude/settings.json", std::string(262'145 - 2, ' ') + "{}");
  home.write(".config/opencode/opencode.json", "{\"model\":\"a\xFF/m\"}");
  home.write(".dodiv/config.toml", "model = \"caf\xC3\"\n");

  const auto catalog = home.resolve();
  EXPECT_EQ(catalog.entries.at(2).defaultModel->size(), 262'144 - prefix.size() - suffix.size());
  EXPECT_FALSE(catalog.entries.at(2).parseFailed);
  EXPECT_EQ(catalog.entries.at(1), entry(AgentKind::claude, true, std::nullopt, std::nullopt, true));
  EXPECT_EQ(catalog.entries.at(3), entry(AgentKind::opencode, true, std::nullopt, std::nullopt, true));
  EXPECT_EQ(catalog.entries.at(0), entry(AgentKind::dodiv, true, std::nullopt, std::nullopt, true));

  const FileSystemSeam seam = FileSystemSeam::liveIn(home.path().string());
  EXPECT_EQ(seam.size(over.string()), 262'145);
  EXPECT_EQ(seam.read(over.string()), std::nullopt);
}

// Collects every record written to the default log store meanwhile.
class LogCapture {
 public:
  LogCapture()
      : previous_(observability::LogStore::current()), sink_(std::make_shared<observability::MemoryLogSink>(4096)) {
    observability::LogStore::setDefault(std::make_shared<observability::LogStore>(
        std::vector<std::shared_ptr<observability::LogSink>>{sink_}, observability::LogLevel::debug));
  }
  ~LogCapture() { observability::LogStore::setDefault(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> lines() const { return sink_->snapshot(); }

 private:
  std::shared_ptr<observability::LogStore> previous_;
  std::shared_ptr<observability::MemoryLogSink> sink_;
};

TEST(LiveFileSystemSeam, NoSecretReachesLogsOutputOrTheCatalog) {
  const std::string secret = "sk-live-7f3a9c0d";
  TemporaryHome home;
  // A valid file with keys in its endpoint, a broken one that a parser error
  // message would quote, a TOML line with a key, and an oversized one.
  home.write(".claude/settings.json",
             R"({"env":{"ANTHROPIC_API_KEY":")" + secret + R"(","ANTHROPIC_BASE_URL":"https://u:)" + secret +
                 R"(@proxy.example/v1?key=)" + secret + R"("}})");
  home.write(".gemini/settings.json", R"({"apiKey":")" + secret + R"(", broken)");
  home.write(".dodiv/config.toml", "model_provider = \"p\"\n[model_providers.p]\nbase_url = \"https://p.example/v1#" +
                                       secret + "\"\napi_key = \"" + secret + "\n");
  home.write(".config/opencode/opencode.json", "{\"k\":\"" + secret + "\"," + std::string(300'000, ' ') + "}");

  LogCapture capture;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const AgentConfigCatalog catalog = home.resolve();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(catalog.entries.at(1), entry(AgentKind::claude, true, std::nullopt, "https://proxy.example/v1"));
  EXPECT_EQ(catalog.entries.at(0), entry(AgentKind::dodiv, true, std::nullopt, "https://p.example/v1"));
  EXPECT_EQ(encodeAgentConfigCatalog(catalog).find(secret), std::string::npos);
  EXPECT_EQ(out.find(secret), std::string::npos);
  EXPECT_EQ(err.find(secret), std::string::npos);
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST(LiveFileSystemSeam, LiveUsesTheUsersHomeFolder) {
  EXPECT_EQ(FileSystemSeam::live().homeDir, support::homeDirectory());
  EXPECT_TRUE(static_cast<bool>(FileSystemSeam::live().size));
}

}  // namespace live_file_system_seam_test
}  // namespace varn::agent_configs
