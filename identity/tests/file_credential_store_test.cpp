#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

#include "identity/file_credential_store.h"
#include "identity/tests/identity_test_helpers.h"
#include "support/random.h"

namespace varn::identity {
namespace file_credential_store_test {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> listedNames(FileCredentialStore& store, std::string_view prefix = "") {
  std::vector<std::string> names;
  for (const AccountCreationDate& entry : store.accountCreationDates(prefix)) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

void writeFile(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(FileCredentialStore, FileNamesAreInjective) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"host.name_1-2", "host.name_1-2"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},             // letters of any script stay
      {"cafe\xCC\x81", "cafe\xCC\x81"},           // and so do combining marks
      {"\xD9\xA3\xE0\xA5\xAA", "\xD9\xA3\xE0\xA5\xAA"},  // Arabic-Indic and Devanagari digits
      {"a/b", "a%2Fb"},
      {"a:b", "a%3Ab"},
      {"a b", "a%20b"},
      {"a-b", "a-b"},
      {"%", "%25"},
      {"%2F", "%252F"},
      {std::string("a\0b", 3), "a%00b"},
      {"a\xFF", "a%FF"},                          // invalid UTF-8, byte by byte
      {"\xF0\x9F\x94\x91", "%F0%9F%94%91"},       // a symbol, byte by byte
      {"..", ".."},
      {"", ""},
  };
  for (const auto& [hostID, fileName] : cases) {
    EXPECT_EQ(FileCredentialStore::sanitized(hostID), fileName) << hostID;
    EXPECT_EQ(FileCredentialStore::hostIDFromFileName(fileName), hostID) << fileName;
  }
  // Names this store never writes are not read back as host ids.
  for (const char* foreign : {"a%2fb", "a%2", "a%", "%41", "a b", "a%ZZ"}) {
    EXPECT_EQ(FileCredentialStore::hostIDFromFileName(foreign), std::nullopt) << foreign;
  }
}

// Host ids that differ only in "/", ":" or " " once shared one file and
// overwrote each other's secret.
TEST(FileCredentialStore, HostIdsDifferingInSeparatorsKeepSeparateSecrets) {
  TemporaryDirectory temp;
  FileCredentialStore store(temp.path() / "secrets");
  const std::string ids[] = {"a/b", "a:b", "a b", "a-b", "a%2Fb", "a%3Ab"};
  for (const std::string& id : ids) store.save(id, support::toBytes("secret of " + id));
  for (const std::string& id : ids) EXPECT_EQ(store.load(id), support::toBytes("secret of " + id)) << id;
  EXPECT_EQ(listedNames(store), (std::vector<std::string>{"a b", "a%2Fb", "a%3Ab", "a-b", "a/b", "a:b"}));
  store.remove("a/b");
  EXPECT_EQ(store.load("a/b"), std::nullopt);
  EXPECT_EQ(store.load("a:b"), support::toBytes("secret of a:b"));
}

TEST(FileCredentialStore, SaveCreatesPrivateDirectoriesAndFiles) {
  TemporaryDirectory temp;
  const fs::path directory = temp.path() / "deep" / "er" / "secrets";
  FileCredentialStore store(directory);
  EXPECT_FALSE(fs::exists(temp.path() / "deep"));  // construction touches nothing
  EXPECT_EQ(store.accountCreationDates(""), std::vector<AccountCreationDate>{});
  EXPECT_EQ(store.load("x"), std::nullopt);
  store.remove("x");

  const mode_t oldMask = ::umask(0);  // even a permissive umask gives private modes
  store.save("host", Bytes{0, 1, 2, 0});
  ::umask(oldMask);
  EXPECT_EQ(modeOf(temp.path() / "deep"), 0700u);
  EXPECT_EQ(modeOf(directory), 0700u);
  EXPECT_EQ(modeOf(directory / "host.secret"), 0600u);
  EXPECT_EQ(store.load("host"), (Bytes{0, 1, 2, 0}));
  EXPECT_EQ(namesIn(directory), std::vector<std::string>{"host.secret"});  // no temporary file left

  // An existing directory keeps its mode.
  fs::permissions(directory, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  store.save("host", support::toBytes("new"));
  EXPECT_EQ(modeOf(directory), 0750u);
  EXPECT_EQ(modeOf(directory / "host.secret"), 0600u);
  EXPECT_EQ(store.load("host"), support::toBytes("new"));

  store.save("empty", Bytes{});
  EXPECT_EQ(store.load("empty"), Bytes{});
  EXPECT_EQ(fs::file_size(directory / "empty.secret"), 0u);
}

TEST(FileCredentialStore, FailedSaveKeepsTheOldSecretAndLeavesNoFile) {
  TemporaryDirectory temp;
  FileCredentialStore store(temp.path());
  store.save("kept", support::toBytes("old"));

  // The target is a non-empty directory, so the final rename fails.
  fs::create_directories(temp.path() / "blocked.secret" / "inside");
  try {
    store.save("blocked", support::toBytes("new"));
    ADD_FAILURE() << "saving over a directory succeeded";
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(e.code().value(), 0);
  }
  // Too large: refused before anything is written.
  try {
    store.save("kept", Bytes(FileCredentialStore::kMaxSecretBytes + 1));
    ADD_FAILURE() << "an oversized secret was saved";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::file_too_large);
  }
  EXPECT_EQ(store.load("kept"), support::toBytes("old"));
  EXPECT_EQ(namesIn(temp.path()), (std::vector<std::string>{"blocked.secret", "kept.secret"}));

  // A file over the cap is refused on load rather than read whole.
  writeFile(temp.path() / "huge.secret", std::string(FileCredentialStore::kMaxSecretBytes + 1, 'x'));
  EXPECT_THROW(store.load("huge"), fs::filesystem_error);
}

TEST(FileCredentialStore, FileSystemErrorsPassThrough) {
  TemporaryDirectory temp;
  writeFile(temp.path() / "file", "not a directory");
  FileCredentialStore store(temp.path() / "file");
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { store.save("x", support::toBytes("s")); },
           [&] { store.accountCreationDates(""); },
           [&] { store.load("x"); },
       }) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(e.code(), std::errc::not_a_directory);
    }
  }
}

TEST(FileCredentialStore, ListingKeepsVisibleRegularSecretFiles) {
  TemporaryDirectory temp;
  FileCredentialStore store(temp.path());
  for (const char* id : {"approval.1", "approval.2", "other", ".hidden", "", "caf\xC3\xA9"}) {
    store.save(id, support::toBytes("s"));
  }
  // Hidden ids are stored and loaded but not listed.
  EXPECT_EQ(store.load(""), support::toBytes("s"));
  EXPECT_EQ(store.load(".hidden"), support::toBytes("s"));

  fs::create_directory(temp.path() / "folder.secret");
  writeFile(temp.path() / "upper.SECRET", "s");
  writeFile(temp.path() / "plain.txt", "s");
  writeFile(temp.path() / "foreign%2f.secret", "s");  // a name this store never writes
  fs::create_symlink(temp.path() / "other.secret", temp.path() / "link.secret");

  EXPECT_EQ(listedNames(store), (std::vector<std::string>{"approval.1", "approval.2", "caf\xC3\xA9", "other"}));
  EXPECT_EQ(listedNames(store, "approval."), (std::vector<std::string>{"approval.1", "approval.2"}));
  EXPECT_EQ(listedNames(store, "cafe\xCC\x81"), std::vector<std::string>{"caf\xC3\xA9"});  // canonically equal
  EXPECT_EQ(listedNames(store, "cafe"), std::vector<std::string>{});
  EXPECT_EQ(listedNames(store, "Approval"), std::vector<std::string>{});

  for (const AccountCreationDate& entry : store.accountCreationDates("approval.")) {
    if (entry.createdAt) {  // when the file system records birth times
      const double age = std::abs(entry.createdAt->unixSeconds() - static_cast<double>(::time(nullptr)));
      EXPECT_LT(age, 300.0);
    }
  }
}

// Random operations against a map, with host ids that collide under any lossy
// file-name mapping.
TEST(FileCredentialStore, AgreesWithAMapUnderRandomOperations) {
  TemporaryDirectory temp;
  FileCredentialStore store(temp.path() / "model");
  FileCredentialStore sameDirectory(temp.path() / "model");
  std::map<std::string, Bytes> model;
  const std::string ids[] = {"a", "a/", "a:", "a ", "a-", "a%", "a%2F", "a%25", "\xC3\xA9", "e\xCC\x81", "A"};
  support::SeededRandom random(42);
  for (int step = 0; step < 300; ++step) {
    const std::string& id = ids[random.uniform(std::size(ids))];
    switch (random.uniform(3)) {
      case 0: {
        Bytes secret(random.uniform(40));
        random.fill(secret);
        store.save(id, secret);
        model[id] = secret;
        break;
      }
      case 1:
        store.remove(id);
        model.erase(id);
        break;
      default: {
        const auto it = model.find(id);
        EXPECT_EQ(sameDirectory.load(id), it == model.end() ? std::nullopt : std::optional<Bytes>(it->second)) << id;
      }
    }
  }
  std::vector<std::string> expected;
  for (const auto& [id, secret] : model) expected.push_back(id);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listedNames(store), expected);
}

}  // namespace file_credential_store_test
}  // namespace varn::identity
