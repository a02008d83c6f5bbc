// The bridging switches on real property-list files in a temporary folder:
// missing, corrupt and unwritable files, the stored forms of both stores, and
// two objects over one file.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "connector/engine/bridging_preferences.h"
#include "connector/engine/tests/engine_fakes.h"
#include "observability/log_store.h"
#include "observability/tests/test_support.h"
#include "support/planted_files.h"

namespace bridging_preferences_test {

using namespace varn;
using namespace varn::connector;
namespace fs = std::filesystem;

// A temporary folder removed with its contents.
struct Folder {
  observability::testing::TempDir dir;
  fs::path path() const { return dir.path(); }
};

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">" +
         body + "</plist>\n";
}

std::string bridgingDict(const std::string& entries) {
  return "<dict><key>varn-tolm.connector.bridging</key><dict>" + entries + "</dict></dict>";
}

// Records the default log store's warnings while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<engine_fakes::RecordingLogSink>()) {
    observability::LogStore::setDefault(std::make_shared<observability::LogStore>(
        std::vector<std::shared_ptr<observability::LogSink>>{sink_}, observability::LogLevel::debug));
  }
  ~LogCapture() {
    observability::LogStore::setDefault(std::make_shared<observability::LogStore>(
        std::vector<std::shared_ptr<observability::LogSink>>{}, observability::LogLevel::debug));
  }
  std::size_t count(std::string_view event) const { return sink_->count(event); }

 private:
  std::shared_ptr<engine_fakes::RecordingLogSink> sink_;
};

TEST(BridgingPreferences, InstanceFilesReadOverTheTable) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::map<Ecosystem, bool> expected;
  };
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, {}},
      {"empty file", "", {}},
      {"not a property list", "garbage \x01\x02 {", {}},
      {"truncated XML", plist(bridgingDict("<key>paseo</key><true/>")).substr(0, 150), {}},
      {"root is an array", plist("<array><string>x</string></array>"), {}},
      {"bridging is a string", plist("<dict><key>varn-tolm.connector.bridging</key><string>on</string></dict>"), {}},
      {"booleans as they are", plist(bridgingDict("<key>paseo</key><true/><key>happy</key><false/>")),
       {{Ecosystem::paseo, true}, {Ecosystem::happy, false}}},
      {"numbers true unless zero", plist(bridgingDict("<key>paseo</key><integer>1</integer><key>herdr</key><integer>0</integer>"
                                                      "<key>opencode</key><real>0.5</real>")),
       {{Ecosystem::paseo, true}, {Ecosystem::herdr, false}, {Ecosystem::opencode, true}}},
      {"unknown keys and other values skipped",
       plist(bridgingDict("<key>zed</key><true/><key>paseo</key><string>yes</string><key>happy</key><true/>")),
       {{Ecosystem::happy, true}}},
      {"binary property list", std::string("bplist00\x08\x00\x00", 11), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    const fs::path file = folder.path() / "preferences.plist";
    if (c.file) writeFile(file, *c.file);
    auto prefs = InstancePreferences::open(file);
    EXPECT_EQ(prefs->bridgingEnabled(), c.expected);
    // A read never changes the file.
    EXPECT_EQ(fs::exists(file), c.file.has_value());
    if (c.file) {
      EXPECT_EQ(readFile(file), *c.file);
    }
  }
}

TEST(BridgingPreferences, AWriteRebuildsTheBridgingDictionaryAndKeepsOtherKeys) {
  Folder folder;
  const fs::path file = folder.path() / "nested" / "deeper" / "preferences.plist";
  auto prefs = InstancePreferences::open(file);
  // Missing: the first write makes the folders and the file, 0600 in 0700 folders.
  ASSERT_TRUE(prefs->setBridging(Ecosystem::paseo, true));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(prefs->bridgingEnabled(), (std::map<Ecosystem, bool>{{Ecosystem::paseo, true}}));

  // Other keys survive; unknown bridging keys and non-boolean values go.
  writeFile(file, plist("<dict><key>appSetting</key><string>kept</string><key>count</key><integer>3</integer>"
                        "<key>varn-tolm.connector.bridging</key><dict><key>zed</key><true/>"
                        "<key>herdr</key><integer>1</integer><key>happy</key><date>2020-01-01T00:00:00Z</date></dict>"
                        "</dict>"));
  ASSERT_TRUE(prefs->setBridging(Ecosystem::opencode, false));
  EXPECT_EQ(prefs->bridgingEnabled(),
            (std::map<Ecosystem, bool>{{Ecosystem::herdr, true}, {Ecosystem::opencode, false}}));
  EXPECT_EQ(prefs->string("appSetting"), "kept");
  EXPECT_EQ(prefs->string("count"), std::nullopt);  // not a string
  const std::string text = readFile(file);
  EXPECT_EQ(text.find("zed"), std::string::npos);
  EXPECT_NE(text.find("<integer>3</integer>"), std::string::npos);
  EXPECT_NE(text.find("<key>herdr</key>\n\t\t<true/>"), std::string::npos) << text;

  // setString keeps the switches.
  ASSERT_TRUE(prefs->setString("value", "other"));
  EXPECT_EQ(prefs->string("other"), "value");
  EXPECT_EQ(prefs->bridgingEnabled().size(), 2u);

  // A corrupt file gives way to a fresh root holding only what the write sets.
  writeFile(file, "not a plist");
  ASSERT_TRUE(prefs->setBridging(Ecosystem::happy, true));
  EXPECT_EQ(prefs->bridgingEnabled(), (std::map<Ecosystem, bool>{{Ecosystem::happy, true}}));
  EXPECT_EQ(prefs->string("appSetting"), std::nullopt);
  // No temporary file is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(BridgingPreferences, AnUnwritableFileIsReportedAndKeepsItsOldContents) {
  LogCapture log;
  Folder folder;
  // The folder the file should go in is a regular file: no write can succeed
  // (as any user, root included).
  const fs::path blocker = folder.path() / "blocker";
  writeFile(blocker, "x");
  auto blocked = InstancePreferences::open(blocker / "preferences.plist");
  EXPECT_FALSE(blocked->setBridging(Ecosystem::paseo, true));
  EXPECT_FALSE(blocked->setString("v", "k"));
  EXPECT_EQ(blocked->bridgingEnabled(), (std::map<Ecosystem, bool>{}));
  EXPECT_EQ(log.count("preferencesSaveFailed"), 2u);

  // The file itself is a folder: the rename fails, the old state stays readable.
  const fs::path asFolder = folder.path() / "defaults.plist";
  fs::create_directories(asFolder / "inside");
  UserDefaultsBridgingStore store(UserDefaults::open(asFolder));
  EXPECT_FALSE(store.setBridging(Ecosystem::happy, true));
  EXPECT_TRUE(fs::is_directory(asFolder / "inside"));
  EXPECT_EQ(log.count("preferencesSaveFailed"), 3u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // no temporary left
}

TEST(BridgingPreferences, UserDefaultsKeepOnlyAllBooleanDictionaries) {
  Folder folder;
  const fs::path file = folder.path() / "VarnTolm" / "defaults.plist";
  UserDefaultsBridgingStore store(UserDefaults::open(file));
  EXPECT_EQ(store.bridgingEnabled(), (std::map<Ecosystem, bool>{}));
  // One non-boolean value: no switches at all, and the next write keeps only its switch.
  writeFile(file, plist(bridgingDict("<key>paseo</key><true/><key>happy</key><integer>1</integer>")));
  EXPECT_EQ(store.bridgingEnabled(), (std::map<Ecosystem, bool>{}));
  ASSERT_TRUE(store.setBridging(Ecosystem::herdr, true));
  EXPECT_EQ(store.bridgingEnabled(), (std::map<Ecosystem, bool>{{Ecosystem::herdr, true}}));
  // All booleans: unknown keys stay in the stored dictionary but do not read.
  writeFile(file, plist(bridgingDict("<key>zed</key><false/><key>paseo</key><true/>")));
  ASSERT_TRUE(store.setBridging(Ecosystem::happy, false));
  EXPECT_EQ(store.bridgingEnabled(), (std::map<Ecosystem, bool>{{Ecosystem::paseo, true}, {Ecosystem::happy, false}}));
  EXPECT_NE(readFile(file).find("zed"), std::string::npos);
}

TEST(BridgingPreferences, TheStandardDefaultsLiveUnderTheConfigFolder) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", "/tmp/varn-config", 1);
  EXPECT_EQ(UserDefaults::standardPath(), fs::path("/tmp/varn-config/VarnTolm/defaults.plist"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(UserDefaults::standardPath().filename(), "defaults.plist");
  EXPECT_NE(UserDefaults::standardPath().string().rfind("relative", 0), 0u);
  if (saved) {
    ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(BridgingPreferences, TwoObjectsOverOneFileLoseNoUpdate) {
  Folder folder;
  const fs::path file = folder.path() / "preferences.plist";
  auto first = InstancePreferences::open(file);
  auto second = InstancePreferences::open(folder.path() / "." / "preferences.plist");
  constexpr int rounds = 40;
  std::thread a([&] {
    for (int i = 0; i < rounds; ++i) first->setString(std::to_string(i), "a" + std::to_string(i));
  });
  std::thread b([&] {
    for (int i = 0; i < rounds; ++i) second->setString(std::to_string(i), "b" + std::to_string(i));
  });
  a.join();
  b.join();
  for (int i = 0; i < rounds; ++i) {
    EXPECT_EQ(first->string("a" + std::to_string(i)), std::to_string(i));
    EXPECT_EQ(first->string("b" + std::to_string(i)), std::to_string(i));
  }
}

TEST(BridgingPreferences, AFifoInPlaceOfTheFileReadsAsEmptyWithoutWaiting) {
  Folder folder;
  const fs::path file = folder.path() / "preferences.plist";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto prefs = InstancePreferences::open(file);
  EXPECT_EQ(prefs->bridgingEnabled(), (std::map<Ecosystem, bool>{}));
}

// A link in place of the file is not followed: it reads as empty, and a save
// replaces the link, never the file it names.
TEST(BridgingPreferences, ALinkInPlaceOfTheFileIsNotFollowed) {
  Folder folder;
  const fs::path elsewhere = folder.path() / "elsewhere.plist";
  const fs::path file = folder.path() / "preferences.plist";
  {
    auto real = InstancePreferences::open(elsewhere);
    ASSERT_TRUE(real->setBridging(Ecosystem::paseo, true));
  }
  const std::string before = [&] {
    std::ifstream in(elsewhere, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  fs::create_symlink(elsewhere, file);
  auto prefs = InstancePreferences::open(file);
  EXPECT_EQ(prefs->bridgingEnabled(), (std::map<Ecosystem, bool>{}));
  ASSERT_TRUE(prefs->setBridging(Ecosystem::happy, false));
  EXPECT_FALSE(fs::is_symlink(file));
  std::ifstream in(elsewhere, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

// What saves that were killed left beside the file goes at the first load;
// a temporary that a live save holds, and other files, stay.
TEST(BridgingPreferences, TheFirstLoadSweepsTheTemporariesOfKilledSaves) {
  Folder folder;
  const fs::path file = folder.path() / "preferences.plist";
  const std::vector<std::string> abandoned = {".preferences.plist.tmp-AbC123", ".preferences.plist.tmp-000000"};
  const std::string held = ".preferences.plist.tmp-zZ9yY8";
  const std::vector<std::string> others = {".preferences.plist.tmp-toolong1", ".other.plist.tmp-AbC123",
                                           "preferences.plist.tmp-AbC123"};
  for (const auto& name : abandoned) std::ofstream(folder.path() / name) << "x";
  for (const auto& name : others) std::ofstream(folder.path() / name) << "x";
  std::ofstream(folder.path() / held) << "x";
  const int holder = ::open((folder.path() / held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_TRUE(support::lockTemporary(holder));
  auto prefs = InstancePreferences::open(file);
  EXPECT_EQ(prefs->bridgingEnabled(), (std::map<Ecosystem, bool>{}));
  for (const auto& name : abandoned) EXPECT_FALSE(fs::exists(folder.path() / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(fs::exists(folder.path() / name)) << name;
  EXPECT_TRUE(fs::exists(folder.path() / held));
  ::close(holder);
}

}  // namespace bridging_preferences_test

namespace bridging_preferences_test {

// The fuzz target's corpus, replayed: files named "empty-*" read as nothing
// at all, the others as some switches.
TEST(BridgingPreferences, TheCorpusReadsAsNamed) {
  const fs::path dir = fs::path(VARN_ENGINE_SOURCE_DIR) / "tests/corpus/preferences";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    SCOPED_TRACE(entry.path().filename().string());
    const PreferencesContents contents = decodePreferences(readFile(entry.path()));
    const bool empty = contents.instanceBridging.empty() && !contents.defaultsBridging && contents.strings.empty();
    EXPECT_EQ(empty, entry.path().filename().string().rfind("empty-", 0) == 0);
  }
  EXPECT_GE(files, 7);
  const PreferencesContents binary = decodePreferences(readFile(dir / "binary-switches"));
  EXPECT_EQ(binary.instanceBridging, (std::map<Ecosystem, bool>{{Ecosystem::paseo, true}, {Ecosystem::herdr, true}}));
  EXPECT_EQ(binary.defaultsBridging, std::nullopt);  // a number is no boolean to the user defaults
  EXPECT_EQ(binary.strings, (std::map<std::string, std::string>{{"app", "v"}}));
}

}  // namespace bridging_preferences_test
