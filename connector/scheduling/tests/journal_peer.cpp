// A second process for the delivery journal's tests, sharing the journal's
// directory with the test. Commands (arguments after the directory):
//   begin-and-hold <key> <ticket> <payload>  begin, print the decision, then
//                                            wait until standard input closes
//                                            (the test may kill it first)
//   lock-and-hold                            take the directory's lock, print
//                                            "locked", wait for standard input
//   race <count> <prefix>                    begin and finish keys prefix0 ...;
//                                            print "execute <i>" for each run
//   write-held <key>                         begin the key, but stop inside the
//                                            write: the temporary file is
//                                            written and synced, then the rename
//                                            prints "renaming" and waits to be
//                                            killed
// Exit status 0, or 2 for a usage error, 1 for a failure.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <iostream>
#include <string>

#include "connector/scheduling/journal_files.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "connector/scheduling/tests/journal_test_support.h"
#include "support/bytes.h"
#include "support/clock.h"

namespace journal_peer {

// Set by "write-held": the next rename of this process stops the process
// there, inside the journal's write, until it is killed.
std::atomic<bool> holdAtRename{false};

}  // namespace journal_peer

// This program's own rename stands in for the C library's (the journal's code
// in this executable calls it), so a test can kill the process at the one
// point of a write where only the temporary file exists, every time.
extern "C" int rename(const char* from, const char* to) {
  if (journal_peer::holdAtRename.load()) {
    static constexpr char kLine[] = "renaming\n";
    if (::write(STDOUT_FILENO, kLine, sizeof kLine - 1) < 0) return -1;
    for (;;) ::pause();
  }
  return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace journal_peer {

using varn::connector::MessageDeliveryJournal;
using varn::connector::journal_testing::runToEnd;

void waitForStdinToClose() {
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
}

const char* decisionName(const MessageDeliveryJournal::Decision& decision) {
  if (std::holds_alternative<MessageDeliveryJournal::Execute>(decision)) return "execute";
  if (std::holds_alternative<MessageDeliveryJournal::Pending>(decision)) return "pending";
  return "replay";
}

int run(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string directory = argv[1], command = argv[2];
  boost::asio::io_context ioc;
  MessageDeliveryJournal journal(directory, varn::support::systemClock());
  if (command == "begin-and-hold" && argc == 6) {
    const auto ticket = varn::support::Uuid::parse(argv[4]);
    if (!ticket) return 2;
    const auto decision = runToEnd(
        ioc, journal.begin(argv[3], *ticket, varn::support::toBytes(argv[5]), false, std::nullopt));
    std::cout << decisionName(decision) << std::endl;
    waitForStdinToClose();
    return 0;
  }
  if (command == "lock-and-hold" && argc == 3) {
    const varn::connector::journal_files::DirectoryLock lock(directory, std::chrono::milliseconds(5000));
    std::cout << "locked" << std::endl;
    waitForStdinToClose();
    return 0;
  }
  if (command == "write-held" && argc == 4) {
    holdAtRename = true;
    runToEnd(ioc, journal.begin(argv[3], varn::support::Uuid::random(), varn::support::toBytes("payload"), false,
                                std::nullopt));
    return 1;  // the write never returns while the rename holds
  }
  if (command == "race" && argc == 5) {
    const int count = std::stoi(argv[3]);
    const std::string prefix = argv[4];
    const auto ticket = varn::support::Uuid::random();
    for (int i = 0; i < count; ++i) {
      const std::string key = prefix + std::to_string(i);
      const auto decision =
          runToEnd(ioc, journal.begin(key, ticket, varn::support::toBytes("payload"), false, std::nullopt));
      if (std::holds_alternative<MessageDeliveryJournal::Execute>(decision)) {
        std::cout << "execute " << i << "\n";
        runToEnd(ioc, journal.finish(key, ticket, varn::support::toBytes("receipt"), false));
      }
    }
    std::cout << std::flush;
    return 0;
  }
  return 2;
}

}  // namespace journal_peer

int main(int argc, char** argv) {
  try {
    return journal_peer::run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
}
