#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <thread>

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

// Two first starts add the same item at once: one record gets in whole, the
// other adder learns it was too late, and no temporary stays behind.
TEST(FileCredentialStore, SaveIfAbsentLetsExactlyOneAdderIn) {
  TemporaryDirectory temp;
  const fs::path directory = temp.path() / "secrets";
  FileCredentialStore store(directory);
  EXPECT_TRUE(store.saveIfAbsent("item", support::toBytes("first")));
  EXPECT_FALSE(store.saveIfAbsent("item", support::toBytes("second")));
  EXPECT_EQ(store.load("item"), support::toBytes("first"));
  EXPECT_EQ(modeOf(directory / "item.secret"), 0600u);
  EXPECT_EQ(namesIn(directory), std::vector<std::string>{"item.secret"});

  constexpr int adders = 8;
  std::vector<std::future<bool>> added;
  for (int i = 0; i < adders; ++i) {
    added.push_back(std::async(std::launch::async, [&store, i] {
      return store.saveIfAbsent("raced", support::toBytes("record " + std::to_string(i)));
    }));
  }
  int winners = 0;
  std::string winner;
  for (int i = 0; i < adders; ++i) {
    if (added[i].get()) {
      ++winners;
      winner = "record " + std::to_string(i);
    }
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(store.load("raced"), support::toBytes(winner));
  EXPECT_EQ(namesIn(directory), (std::vector<std::string>{"item.secret", "raced.secret"}));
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

std::vector<std::string> temporariesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const std::string& name : namesIn(directory)) {
    if (name.starts_with(".secret-")) names.push_back(name);
  }
  return names;
}

// A save killed between creating its temporary file and the rename left a
// hidden full copy of the secret that nothing ever deleted. Abandoned
// temporaries (unlocked) go at the next save or remove; one that a save in
// progress holds locked, and names that only look alike, stay.
TEST(FileCredentialStore, SaveAndRemoveSweepAbandonedTemporaries) {
  const std::function<void(FileCredentialStore&)> operations[] = {
      [](FileCredentialStore& store) { store.remove("host"); },
      [](FileCredentialStore& store) { store.remove("never-stored"); },
      [](FileCredentialStore& store) { store.save("other", support::toBytes("x")); },
  };
  for (const auto& operation : operations) {
    TemporaryDirectory temp;
    FileCredentialStore store(temp.path());
    store.save("host", support::toBytes("secret"));
    for (const char* abandoned : {".secret-Ab12Cd", ".secret-zzzzzz", ".secret-000000"}) {
      writeFile(temp.path() / abandoned, "secret");
    }
    // Not this store's temporaries: wrong length, wrong characters, a link.
    for (const char* foreign : {".secret-Ab12C", ".secret-Ab12Cde", ".secret-Ab-2Cd", ".secret"}) {
      writeFile(temp.path() / foreign, "kept");
    }
    fs::create_symlink(temp.path() / "host.secret", temp.path() / ".secret-LinkXX");
    fs::create_directory(temp.path() / ".secret-DirXXX");
    // A save in progress elsewhere holds its temporary locked.
    const fs::path busy = temp.path() / ".secret-BusyXX";
    writeFile(busy, "in flight");
    const int busyFd = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busyFd, 0);
    ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);

    operation(store);
    EXPECT_EQ(temporariesIn(temp.path()),
              (std::vector<std::string>{".secret-Ab-2Cd", ".secret-Ab12C", ".secret-Ab12Cde", ".secret-BusyXX",
                                        ".secret-DirXXX", ".secret-LinkXX"}));
    EXPECT_TRUE(fs::exists(temp.path() / ".secret"));
    ::close(busyFd);  // the save in progress is gone: its temporary is abandoned now
    store.remove("unrelated");
    EXPECT_EQ(temporariesIn(temp.path()),
              (std::vector<std::string>{".secret-Ab-2Cd", ".secret-Ab12C", ".secret-Ab12Cde", ".secret-DirXXX",
                                        ".secret-LinkXX"}));
  }
}

// The same with real saves killed at random moments by another process.
TEST(FileCredentialStore, SavesKilledMidwayLeaveNoCopyAfterRemove) {
  TemporaryDirectory temp;
  FileCredentialStore store(temp.path());
  const Bytes secret(64 * 1024, 0x5A);
  support::SeededRandom random(7);
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) store.save("host", secret);  // runs until killed
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 + random.uniform(3000)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  store.remove("host");
  EXPECT_EQ(store.load("host"), std::nullopt);
  EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{});
}

// A FIFO at a secret's name made `load` wait for a writer for ever, and a
// symbolic link was followed to whatever it named.
TEST(FileCredentialStore, LoadReadsOnlyRegularFiles) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    std::errc expected;
  };
  const Case cases[] = {
      {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, std::errc::invalid_argument},
      {"link", [](const fs::path& at) { fs::create_symlink(at.parent_path() / "real.secret", at); },
       std::errc::too_many_symbolic_link_levels},
      {"dangling link", [](const fs::path& at) { fs::create_symlink(at.parent_path() / "none", at); },
       std::errc::too_many_symbolic_link_levels},
      {"directory", [](const fs::path& at) { fs::create_directory(at); }, std::errc::is_a_directory},
      {"socket",
       [](const fs::path& at) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       std::errc::no_such_device_or_address},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory temp;
    FileCredentialStore store(temp.path());
    store.save("real", support::toBytes("secret"));
    const fs::path at = temp.path() / "planted.secret";
    c.plant(at);
    auto loading = std::async(std::launch::async, [&] { return store.load("planted"); });
    if (loading.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      // Give the stuck open a writer so the test ends instead of hanging.
      ::close(::open(at.c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << "load waited on the file";
    }
    try {
      loading.get();
      ADD_FAILURE() << "loaded something that is no regular file";
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(e.code(), c.expected);
    }
    EXPECT_EQ(store.load("real"), support::toBytes("secret"));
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
