// The control socket's listener on a real Unix socket: framing, limits,
// concurrent and idle clients, the connection cap, the single-instance lock
// (in one process and between two racing processes), stale socket files, the
// socket path rule, and one shell-level exchange through socat.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "connector/control/control_socket_listener.h"
#include "connector/control/tests/control_test_support.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/tests/expect_raises.h"

namespace control_socket_listener_test {

using namespace varn;
using namespace varn::connector;
using control_test_support::Client;
using control_test_support::exchange;
using control_test_support::fileText;
using control_test_support::TempFolder;

// Answers every line with its length ("<n>") as the message of a failure;
// the line "wait" only after a minute on `clock`, when one is given, counting
// in `waits` the requests that reached that wait.
ControlSocketListener::Handler lengthEcho(std::shared_ptr<support::ManualClock> clock = nullptr,
                                          std::shared_ptr<std::atomic<int>> waits = nullptr) {
  return [clock, waits](support::Bytes line) -> support::Task<ControlResponse> {
    if (clock && support::toString(line) == "wait") {
      if (waits) ++*waits;
      co_await clock->sleep(std::chrono::minutes(1));
    }
    co_return ControlResponse::failure("echo", std::to_string(line.size()));
  };
}

std::string answerFor(std::size_t length) {
  return R"({"code":"echo","message":")" + std::to_string(length) + R"(","ok":false})" + "\n";
}

// What a connection past the limit is told before it is closed.
const std::string busyAnswer =
    R"({"code":"busy","message":"the companion is answering as many requests as it takes at once; try again in a )"
    R"(moment","ok":false})" "\n";

// A listener whose io_context runs on a thread of its own, on a manual clock.
struct Served {
  explicit Served(ControlSocketListener::Options options = {}, std::filesystem::path path = {})
      : work(boost::asio::make_work_guard(ioc)) {
    if (path.empty()) path = folder.socket();
    listener = std::make_shared<ControlSocketListener>(ioc.get_executor(), clock, path, lengthEcho(clock, waits), options);
    thread = std::thread([this] { ioc.run(); });
  }
  ~Served() {
    listener->stop();
    listener.reset();
    work.reset();
    thread.join();  // ends once the connections and the accept loop have ended
  }
  // Whether `count` requests have been read whole and wait on the clock. The
  // clock's sleepers alone cannot tell: a connection still reading its
  // request sleeps on it too, for its read timeout.
  bool waiting(int count) const { return *waits == count && clock->pendingSleepers() == std::size_t(count); }
  // Waits until `done`, bounded only against a hang.
  static bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  TempFolder folder;
  boost::asio::io_context ioc;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>();
  std::shared_ptr<std::atomic<int>> waits = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<ControlSocketListener> listener;
  std::thread thread;
};

TEST(ControlSocketListener, OneLineIsAnsweredPerConnection) {
  Served s;
  s.listener->start();
  const std::filesystem::path path = s.folder.socket();
  struct Case {
    const char* what;
    std::string sent;
    bool halfClose;
    std::string answer;
  };
  const Case cases[] = {
      {"a line", std::string(5, 'x') + "\n", false, answerFor(5)},
      {"two lines: only the first", "abc\ndefgh\n", false, answerFor(3)},
      {"a bare line feed", "\n", false, answerFor(0)},
      {"no line feed, then half-close", "abcd", true, answerFor(4)},
      {"nothing, then half-close", "", true, ""},
      {"the longest line", std::string(65536, 'y') + "\n", false, answerFor(65536)},
      {"one byte over without a line feed", std::string(65537, 'z'), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(path);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(c.sent));
    if (c.halfClose) client.endSending();
    EXPECT_EQ(client.readAll(), c.answer);
  }
}

TEST(ControlSocketListener, ConcurrentClientsAreAnsweredWhileOneStaysSilent) {
  Served s;
  s.listener->start();
  Client silent(s.folder.socket());
  ASSERT_TRUE(silent.connected());
  std::vector<std::optional<std::string>> answers(16);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    clients.emplace_back([&, i] { answers[i] = exchange(s.folder.socket(), std::string(i, 'q') + "\n"); });
  }
  for (std::thread& t : clients) t.join();
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], answerFor(i));
  EXPECT_TRUE(Served::eventually([&] { return s.listener->activeConnections() == 1; }));
}

TEST(ControlSocketListener, AnIdleClientIsDroppedAfterTheReadTimeout) {
  Served s;
  s.listener->start();
  Client idle(s.folder.socket());
  ASSERT_TRUE(idle.send("half a request"));
  ASSERT_TRUE(Served::eventually([&] { return s.listener->activeConnections() == 1 && s.clock->pendingSleepers() > 0; }));
  s.clock->advance(std::chrono::seconds(9));
  EXPECT_EQ(s.listener->activeConnections(), 1u);
  s.clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(idle.readAll(), "");
  EXPECT_TRUE(Served::eventually([&] { return s.listener->activeConnections() == 0; }));
}

// Takes both slots of a listener of two with requests whose answers wait on its clock.
void takeBothSlots(Served& s, Client& first, Client& second) {
  ASSERT_TRUE(first.send("wait\n"));
  ASSERT_TRUE(second.send("wait\n"));
  ASSERT_TRUE(Served::eventually([&] { return s.listener->activeConnections() == 2 && s.waiting(2); }));
}

TEST(ControlSocketListener, ConnectionsPastTheCapAreToldTheCompanionIsBusyWhileEverySlotIsTaken) {
  ControlSocketListener::Options options;
  options.connectionLimit = 2;
  Served s(options);
  s.listener->start();
  Client first(s.folder.socket());
  Client second(s.folder.socket());
  takeBothSlots(s, first, second);
  // Past the cap the listener answers "busy" and closes the connection: the
  // client's write may already find it closed, its read finds the line
  // either way, whether or not its request had come.
  Client third(s.folder.socket());
  ASSERT_TRUE(third.connected());
  (void)third.send("x\n");
  EXPECT_EQ(third.readAll(), busyAnswer);
  Client fourth(s.folder.socket());
  ASSERT_TRUE(fourth.connected());
  EXPECT_EQ(fourth.readAll(), busyAnswer);
  // The README's helper says so on standard error.
  const char* source = std::getenv("VARN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::filesystem::path said = s.folder.path() / "said.txt";
  const std::string command = "python3 " + (std::filesystem::path(source) / "scripts" / "control").string() +
                              " --socket " + s.folder.socket().string() + " status > /dev/null 2> " + said.string();
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(fileText(said), "control: " + s.folder.socket().string() +
                                " is busy: the companion is answering as many requests as it takes at once; try "
                                "again in a moment\n");
  ControlSocketListener::Options worded = options;
  worded.busyMessage = "sentence";
  Served other(worded);
  other.listener->start();
  Client waiting(other.folder.socket());
  Client another(other.folder.socket());
  takeBothSlots(other, waiting, another);
  Client fifth(other.folder.socket());
  ASSERT_TRUE(fifth.connected());
  (void)fifth.send("x\n");
  EXPECT_EQ(fifth.readAll(), R"({"code":"busy","message":"sentence","ok":false})" "\n");
  other.clock->advance(std::chrono::minutes(1));
  s.clock->advance(std::chrono::minutes(1));
  EXPECT_EQ(first.readAll(), answerFor(4));
  EXPECT_EQ(second.readAll(), answerFor(4));
  ASSERT_TRUE(Served::eventually([&] { return s.listener->activeConnections() == 0; }));
  EXPECT_EQ(exchange(s.folder.socket(), "xy\n"), answerFor(2));
}

// With every slot taken, a newcomer closes the connection that has been
// silent longest, never one whose request is being answered: a flood of
// clients that connect and send nothing leaves a request answered.
TEST(ControlSocketListener, AFloodOfSilentClientsLeavesARequestAnswered) {
  Served s;
  s.listener->start();
  Client busy(s.folder.socket());
  ASSERT_TRUE(busy.send("wait\n"));
  ASSERT_TRUE(Served::eventually([&] { return s.waiting(1); }));
  std::vector<std::unique_ptr<Client>> flood;
  for (int i = 0; i < 100; ++i) {
    flood.push_back(std::make_unique<Client>(s.folder.socket()));
    ASSERT_TRUE(flood.back()->connected());
  }
  ASSERT_TRUE(Served::eventually([&] { return s.listener->activeConnections() == 32; }));
  ASSERT_EQ(exchange(s.folder.socket(), "xy\n"), answerFor(2));
  // The first to go were those silent longest, each told the companion is busy.
  for (int i = 0; i < 70; ++i) EXPECT_EQ(flood[i]->readAll(), busyAnswer) << "client " << i;
  EXPECT_TRUE(Served::eventually([&] { return s.listener->activeConnections() == 31; }));
  // The request being answered kept its slot throughout.
  s.clock->advance(std::chrono::minutes(1));
  EXPECT_EQ(busy.readAll(), answerFor(4));
}

// Silence is counted on the clock: of the silent connections, the one that
// connected first goes first.
TEST(ControlSocketListener, TheLongestSilentConnectionGoesFirst) {
  ControlSocketListener::Options options;
  options.connectionLimit = 3;
  Served s(options);
  s.listener->start();
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<Client>(s.folder.socket()));
    ASSERT_TRUE(Served::eventually([&] { return s.listener->activeConnections() == i + 1; }));
    s.clock->advance(std::chrono::seconds(1));
  }
  clients.push_back(std::make_unique<Client>(s.folder.socket()));
  ASSERT_EQ(clients[0]->readAll(), busyAnswer);
  clients.push_back(std::make_unique<Client>(s.folder.socket()));
  ASSERT_EQ(clients[1]->readAll(), busyAnswer);
  // The two newest connected at the same time, after the third.
  ASSERT_EQ(exchange(s.folder.socket(), "abc\n"), answerFor(3));
  EXPECT_EQ(clients[2]->readAll(), busyAnswer);
  EXPECT_TRUE(Served::eventually([&] { return s.listener->activeConnections() == 2; }));
}

TEST(ControlSocketListener, StartStopAndTheSocketFile) {
  Served s;
  const std::filesystem::path path = s.folder.socket();
  // A socket file nobody listens on (left by a process that died).
  ASSERT_TRUE(control_test_support::leaveSocketFile(path));
  EXPECT_FALSE(ControlSocketListener::anotherInstanceOwns(path));

  s.listener->start();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(ControlSocketListener::anotherInstanceOwns(path));
  EXPECT_EQ(exchange(path, "ab\n"), answerFor(2));
  ASSERT_RAISES(ControlSocketError::alreadyStarted, s.listener->start());
  // A second listener of this process on the same path.
  ControlSocketListener other(s.ioc.get_executor(), s.clock, path, lengthEcho());
  ASSERT_RAISES(ControlSocketError::ownedByAnotherInstance, other.start());
  EXPECT_EQ(exchange(path, "abc\n"), answerFor(3));

  s.listener->stop();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(ControlSocketListener::anotherInstanceOwns(path));
  s.listener->start();
  EXPECT_EQ(exchange(path, "a\n"), answerFor(1));
}

// A lock file planted as a link, a FIFO or a folder is no lock of this
// companion's: the start fails and says which file, no socket is made, and
// asking whether another instance owns the socket never waits on it.
TEST(ControlSocketListener, ALockPlantedAsALinkAFifoOrAFolderFailsTheStart) {
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> plant;
  } cases[] = {
      {"a link",
       [](const std::filesystem::path& lock) {
         std::ofstream(lock.parent_path() / "elsewhere") << "";
         std::filesystem::create_symlink(lock.parent_path() / "elsewhere", lock);
       }},
      {"a FIFO", [](const std::filesystem::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"a folder", [](const std::filesystem::path& lock) { std::filesystem::create_directory(lock); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Served s;
    const std::filesystem::path lock = ControlSocketListener::lockPath(s.folder.socket());
    c.plant(lock);
    EXPECT_FALSE(ControlSocketListener::anotherInstanceOwns(s.folder.socket()));
    try {
      s.listener->start();
      ADD_FAILURE() << "started";
    } catch (const std::filesystem::filesystem_error& error) {
      EXPECT_EQ(error.path1(), lock);
    }
    EXPECT_FALSE(s.listener->isListening());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(s.folder.socket())));
  }
}

TEST(ControlSocketListener, APathTooLongForASocketAddressIsRefused) {
  TempFolder folder;
  const std::filesystem::path fits = folder.path() / std::string(107 - folder.path().native().size() - 1, 'p');
  const std::filesystem::path longer = folder.path() / std::string(107 - folder.path().native().size(), 'p');
  ASSERT_EQ(fits.native().size(), 107u);
  Served s({}, longer);
  try {
    s.listener->start();
    FAIL();
  } catch (const support::Error& error) {
    EXPECT_TRUE(error.is(ControlSocketError::socketPathTooLong));
    EXPECT_NE(std::string(error.what()).find("at most 107"), std::string::npos);
  }
  EXPECT_FALSE(ControlSocketListener::anotherInstanceOwns(longer));
  boost::asio::io_context ioc;
  ControlSocketListener atLimit(ioc.get_executor(), support::systemClock(), fits, lengthEcho());
  atLimit.start();
  EXPECT_TRUE(ControlSocketListener::anotherInstanceOwns(fits));
  atLimit.stop();
}

TEST(ControlSocketListener, TwoProcessesRacingToStartOneWins) {
  TempFolder folder;
  const std::filesystem::path path = folder.socket();
  int results[2];
  int release[2];
  ASSERT_EQ(::pipe(results), 0);
  ASSERT_EQ(::pipe(release), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(results[0]);
      ::close(release[1]);
      char verdict = 'N';
      {
        boost::asio::io_context ioc;
        ControlSocketListener listener(ioc.get_executor(), support::systemClock(), path, lengthEcho());
        try {
          listener.start();
          verdict = 'Y';
        } catch (const support::Error& error) {
          verdict = error.is(ControlSocketError::ownedByAnotherInstance) ? 'N' : 'E';
        }
        (void)::write(results[1], &verdict, 1);
        char ignored;
        (void)::read(release[0], &ignored, 1);  // until the parent lets go
        if (verdict == 'Y') listener.stop();
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(results[1]);
  ::close(release[0]);
  std::string verdicts;
  char c;
  while (verdicts.size() < 2 && ::read(results[0], &c, 1) == 1) verdicts.push_back(c);
  std::sort(verdicts.begin(), verdicts.end());
  EXPECT_EQ(verdicts, "NY");
  EXPECT_TRUE(ControlSocketListener::anotherInstanceOwns(path));
  ::close(release[1]);
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::close(results[0]);
  EXPECT_FALSE(ControlSocketListener::anotherInstanceOwns(path));
}

TEST(ControlSocketListener, SocatSpeaksToItFromTheShell) {
  Served s;
  s.listener->start();
  const std::filesystem::path out = s.folder.path() / "answer.txt";
  const std::string command = "printf 'hello\\n' | socat -t 30 - UNIX-CONNECT:" + s.folder.socket().string() + " > " +
                              out.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(fileText(out), answerFor(5));
}

}  // namespace control_socket_listener_test
