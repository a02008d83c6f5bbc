/*
 * Checks the base64, hex, UUID and random helpers with fixed vectors, malformed input and
 * properties over many values. The tests share no state of their own and can run in any order. One
 * of them starts threads and forks a child, because unique ids must hold across both.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/base64.h"
#include "support/random.h"
#include "support/uuid.h"

namespace varn::support {
namespace codecs_test {

// Lengths 0 to 6 cover each remainder modulo three, and so each padding: "f" gives "Zg==", "fo"
// gives "Zm8=" and "foo" needs none.
TEST(Base64, Rfc4648VectorsInBothAlphabets) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(std::string_view(plain)), encoded);
    EXPECT_EQ(base64Decode(encoded), toBytes(plain));
    std::string unpadded(encoded);
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    EXPECT_EQ(base64UrlEncode(asBytes(plain)), unpadded);
    EXPECT_EQ(base64UrlDecode(unpadded), toBytes(plain));
    EXPECT_EQ(base64UrlDecode(encoded), toBytes(plain));  // padding allowed when right
  }
  // These bytes split into the six-bit values 62, 63, 62, 63, the two digits in which the
  // alphabets differ.
  const Bytes high{0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64Encode(high), "+/+/");
  EXPECT_EQ(base64UrlEncode(high), "-_-_");
  EXPECT_EQ(base64AnyDecode("+/+/"), high);
  EXPECT_EQ(base64AnyDecode("-_-_"), high);
}

TEST(Base64, StrictDecodingRefusals) {
  // Wrong padding, whitespace, the other alphabet and stray characters. "Zh==" and "Zm9=" have the
  // right length, but their last digit carries non-zero bits that belong to no byte.
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "Zm9v YmFy", "Zm9v\nYmFy", "Zh==", "Zm9=", "-_-_", "Zm9v!"}) {
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
  }
  // Padding may be absent but not wrong. A lone "Z" holds six bits, less than one byte.
  for (const char* bad : {"Z", "Zg=", "Zh", "+/+/", "Zm9v="}) {
    EXPECT_EQ(base64UrlDecode(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(hexDecode("0aFf"), (Bytes{0x0a, 0xff}));
  EXPECT_EQ(hexEncode(Bytes{0x0a, 0xff}), "0aff");
  EXPECT_EQ(hexDecode("0g"), std::nullopt);
  // An odd number of digits leaves half a byte.
  EXPECT_EQ(hexDecode("abc"), std::nullopt);
}

// Ids are drawn from per-thread blocks of the kernel's bytes: no two threads
// and no forked child hand out the same id.
TEST(Uuid, RandomIdsDifferAcrossThreadsAndAFork) {
  std::mutex mutex;
  std::set<Uuid> all;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each thread collects into its own vector and locks only to merge, so the threads can draw
      // ids at the same time.
      std::vector<Uuid> mine;
      for (int i = 0; i < 200; ++i) mine.push_back(Uuid::random());
      std::lock_guard lock(mutex);
      all.insert(mine.begin(), mine.end());
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads times 200 ids; the set drops duplicates, so a repeated id would lower the count.
  EXPECT_EQ(all.size(), 800u);

  static_cast<void>(Uuid::random());  // this thread's block now holds unused bytes
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The child gets a copy of the unused bytes. If it went on drawing from them, its id would equal
  // the parent's next one.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child reports through the pipe and leaves with _exit, so it never returns into the test
  // runner.
  if (pid == 0) {
    const Uuid id = Uuid::random();
    const bool written = ::write(fds[1], id.bytes.data(), id.bytes.size()) == 16;
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  Uuid child;
  // Waits for the child's id. The parent has closed its own write end, so a child that dies
  // without writing gives 0 here and not an endless wait.
  const ssize_t n = ::read(fds[0], child.bytes.data(), child.bytes.size());
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(n, 16);
  EXPECT_NE(child, Uuid::random());
}

TEST(Uuid, RandomIsVersion4AndTextRoundTrips) {
  std::set<Uuid> seen;
  for (int i = 0; i < 100; ++i) {
    const Uuid id = Uuid::random();
    // The version is the high half of byte 6, and the variant the top two bits of byte 8 (binary
    // 10).
    EXPECT_EQ(id.bytes[6] >> 4, 4);
    EXPECT_EQ(id.bytes[8] >> 6, 2);
    EXPECT_EQ(Uuid::parse(id.text()), id);
    // Texts use upper-case hex digits.
    EXPECT_EQ(id.text().find_first_of("abcdef"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")->text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  SeededRandom a(7), b(7);
  EXPECT_EQ(Uuid::random(a), Uuid::random(b));
  // Empty, one digit short, one digit long, a wrong separator and a digit that is not hex.
  for (const char* bad : {"", "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF",
                          "E621E1F8+C36C-495A-93FC-0C247A3E6E5F", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F"}) {
    EXPECT_EQ(Uuid::parse(bad), std::nullopt) << bad;
  }
}

// Ids order as their texts do (their bytes, first byte first, unsigned): a
// byte's sign, a word's byte order or the two halves' order cannot show.
TEST(Uuid, OrdersAsItsText) {
  std::vector<Uuid> ids(2);
  ids[1].bytes.fill(0xFF);
  // The first and last byte of each eight-byte half.
  for (std::size_t at : {0u, 7u, 8u, 15u}) {
    // 0x7F and 0x80 lie on either side of the sign bit; compared as signed bytes they would swap
    // places.
    for (std::uint8_t value : {0x01, 0x7F, 0x80, 0xFF}) {
      Uuid one;
      one.bytes[at] = value;
      ids.push_back(one);
      Uuid rest;
      rest.bytes.fill(0xFF);
      rest.bytes[at] = static_cast<std::uint8_t>(value - 1);
      ids.push_back(rest);
    }
  }
  // This id has the larger second half and the next one the larger first half, so comparing the
  // halves in the wrong order would reverse the pair.
  ids.push_back(*Uuid::parse("00000000-0000-0000-FF00-000000000000"));
  ids.push_back(*Uuid::parse("00000000-0000-0001-0000-000000000000"));
  for (const Uuid& a : ids) {
    for (const Uuid& b : ids) {
      // Texts have equal length and upper-case digits, and '0' to '9' sort before 'A' to 'F', so
      // text order is byte order.
      const auto textOrder = a.text() <=> b.text();
      EXPECT_EQ(a <=> b, textOrder) << a.text() << " " << b.text();
      EXPECT_EQ(a == b, textOrder == 0) << a.text() << " " << b.text();
    }
  }
}

TEST(Random, UniformStaysInBounds) {
  // A fixed seed repeats the same draws in each run. The bound itself is excluded: uniform(7)
  // gives 0 to 6.
  SeededRandom random(1);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_LT(random.uniform(7), 7u);
    const double d = random.unitDouble();
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0);
  }
}

}  // namespace codecs_test
}  // namespace varn::support
