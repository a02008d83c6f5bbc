// The archive read: which bodies are archive reads, the page it answers from
// the real organisation-state store (one device's entries of its own host, in
// agent order, 128 at a time), its document, and when it answers a failure.

#include "connector/mailbox/archive_read_work.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>

#include "connector/keys/org_state_store.h"
#include "connector/mailbox/tests/admission_fakes.h"
#include "connector/model/data_plane_replies.h"
#include "support/json_codec.h"
#include "support/task_handle.h"

namespace varn::connector {
namespace archive_read_work_test {

namespace wire = pairing::BusinessOperationWire;
using admission_fakes::FakeAdmissionEngine;
using support::Bytes;
using support::Task;
using Result = git::GitOperationRegistry::WorkResult;

// The device each read in this fixture is made for, and the default writer of an entry. The host
// that belongs to it in these tests is "companion:dev-9".
const std::string device = "dev-9";

// Archived and updatedAt are the same in each entry, so a page's text depends on host, agent and
// device alone.
OrgStateEntry entry(std::string host, std::string agent, std::string by = device) {
  return OrgStateEntry{domain::ConversationKey{std::move(host), std::move(agent)}, true, 7, std::move(by)};
}

// Zero-padded to five digits so that text order equals number order: agent-00002 comes before
// agent-00010, while agent-10 would sort before agent-2. The name takes 11 characters and its end,
// within the 16 of the buffer.
std::string agentName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "agent-%05d", i);
  return name;
}

// Runs archive reads against a real store on disk, reached through a fake engine. Tests put
// entries into the store, make a work from a request body and run it to its end on the fixture's
// own context.
struct ArchiveReadTest : ::testing::Test {
  boost::asio::io_context ioc;
  std::shared_ptr<FakeAdmissionEngine> face =
      std::make_shared<FakeAdmissionEngine>(std::make_shared<support::ManualClock>());
  // The random part gives each test its own folder, so tests running side by side do not read or
  // remove each other's store.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("archive-" + support::Uuid::random().text());
  std::shared_ptr<OrgStateStore> store = std::make_shared<OrgStateStore>(folder.string());

  // The engine shares the store object, so what a test sets later is what the read sees.
  ArchiveReadTest() { face->orgState = store; }
  ~ArchiveReadTest() override { std::filesystem::remove_all(folder); }

  // Many entries at once: written as the store's file and loaded (one save
  // per entry would rewrite the file each time).
  void fill(const std::vector<OrgStateEntry>& entries) {
    std::filesystem::create_directories(folder);
    std::FILE* file = std::fopen((folder / "org-state.json").c_str(), "w");
    const std::string text = support::encodeJsonText(entries);
    std::fwrite(text.data(), 1, text.size(), file);
    // Closed before the load, since buffered bytes need not be in the file until then.
    std::fclose(file);
    store->load();
  }

  // Drives one work to its end. The coroutine writes to a local by reference, which holds because
  // the context has run out of work before this function returns.
  Result run(const ReadWork& work) {
    std::optional<Result> result;
    auto handle = support::spawn(ioc.get_executor(), [&]() -> Task<void> { result = co_await work(); });
    // A context that ran out of work stays stopped, so without this a second run in the same test
    // would return at once and leave the result empty.
    ioc.restart();
    ioc.run();
    return *result;
  }

  // Empty when the body is not an archive read. Making the work reads nothing yet; authorization
  // and store matter when it is run.
  std::optional<ReadWork> work(const std::string& body, std::function<bool()> authorized = [] { return true; }) {
    return archiveHTTPReadWork(support::toBytes(body), device, std::move(authorized), face);
  }

  // The document of one page, joined from its chunks.
  std::string page(const std::string& body) {
    const auto made = work(body);
    EXPECT_TRUE(made);
    // ASSERT_TRUE cannot be used in a function that returns a value, so the expectation reports
    // the failure and this return keeps the empty optional from being read.
    if (!made) return {};
    const Result result = run(*made);
    const auto* chunks = std::get_if<std::vector<Bytes>>(&result);
    EXPECT_TRUE(chunks);
    std::string joined;
    if (chunks) {
      for (const auto& chunk : *chunks) joined += support::toString(chunk);
    }
    return joined;
  }
};

TEST_F(ArchiveReadTest, OnlyVersionTwoOfKindOrgStateReadIsAnArchiveRead) {
  // Neither the order of the keys nor a text cursor changes the answer.
  for (const char* body : {R"({"v":2,"kind":"orgStateRead"})", R"({"kind":"orgStateRead","v":2,"afterAgentID":"a"})"}) {
    EXPECT_TRUE(work(body)) << body;
  }
  // Each body misses in its own way: another version, another kind, a cursor that is a number, no
  // kind, no object, no JSON, no bytes. The answer is an empty optional, not an exception.
  for (const char* body : {R"({"v":1,"kind":"orgStateRead"})", R"({"v":2,"kind":"paseoThinking"})",
                           R"({"v":2,"kind":"orgStateRead","afterAgentID":5})", R"({"v":2})", "[]", "not json", ""}) {
    EXPECT_FALSE(work(body)) << body;
  }
}

TEST_F(ArchiveReadTest, APageIsTheDevicesOwnEntriesInAgentOrderAsAnOrgStateSnapshot) {
  // Set as b, then a, so that the expected order cannot come from the order of writing.
  store->set(entry("companion:dev-9", "b"));
  store->set(entry("companion:dev-9", "a"));
  store->set(entry("companion:dev-9", "c", "dev-8"));  // its host, another device
  store->set(entry("companion:dev-90", "a"));           // a host id that begins like it
  // Written by dev-9 as well, but under another host: a matching device alone does not put an
  // entry on the page.
  store->set(entry("host-1", "a"));
  EXPECT_EQ(page(R"({"v":2,"kind":"orgStateRead"})"),
            R"({"entries":[{"archived":true,"deviceID":"dev-9","key":{"agentID":"a","hostID":"companion:dev-9"},)"
            R"("updatedAt":7},{"archived":true,"deviceID":"dev-9","key":{"agentID":"b","hostID":"companion:dev-9"},)"
            R"("updatedAt":7}],"kind":"orgStateSnapshot","v":2})");
  // No entries: one chunk, an empty list.
  EXPECT_EQ(page(R"({"v":2,"kind":"orgStateRead","afterAgentID":"b"})"),
            R"({"entries":[],"kind":"orgStateSnapshot","v":2})");
}

TEST_F(ArchiveReadTest, PagesOf128FollowTheLastAgentOfThePageBefore) {
  // 100 entries fit one page, 300 make two full pages and one of 44, and 10000 make 78 full pages
  // and one of 16.
  for (const int count : {100, 300, 10000}) {
    std::vector<OrgStateEntry> entries;
    // Written from the last agent to the first, so the page order has to come from sorting.
    for (int i = count - 1; i >= 0; --i) entries.push_back(entry("companion:dev-9", agentName(i)));
    // Sorts after each numbered agent, so if the device were not checked it would lengthen the
    // last page, 45 instead of 44 for 300 entries.
    entries.push_back(entry("companion:dev-9", "agent-x", "dev-8"));
    fill(entries);
    std::vector<std::size_t> sizes;
    std::string body = R"({"v":2,"kind":"orgStateRead"})";
    for (int next = 0;; next += 128) {
      std::vector<OrgStateEntry> expected;
      for (int i = next; i < std::min(next + 128, count); ++i) expected.push_back(entry("companion:dev-9", agentName(i)));
      // Compared whole, but not printed: a page is long.
      EXPECT_TRUE(page(body) == support::toString(DataPlaneCodec::encodeOrgStateSnapshot(expected)))
          << count << " entries, page from " << next;
      sizes.push_back(expected.size());
      // A page below 128 is the last. No count here is a multiple of 128, so the walk ends on a
      // short page that still has entries.
      if (expected.size() < 128) break;
      // The cursor is the last agent already received, so the next page starts just after it.
      // These names need no JSON escaping.
      body = R"({"v":2,"kind":"orgStateRead","afterAgentID":")" + expected.back().key.agentID + R"("})";
    }
    EXPECT_EQ(sizes.size(), static_cast<std::size_t>(count / 128 + 1)) << count;
    if (count == 300) {
      EXPECT_EQ(sizes, (std::vector<std::size_t>{128, 128, 44}));
    }
  }
}

TEST_F(ArchiveReadTest, FailuresAreUnavailable) {
  store->set(entry("companion:dev-9", "a"));
  const std::string body = R"({"v":2,"kind":"orgStateRead"})";
  EXPECT_EQ(run(*work(body, [] { return false; })), Result(wire::Failure::unavailable));
  // Revoked while the page is read.
  bool authorized = true;
  face->beforePage = [&] { authorized = false; };
  // The predicate reads the flag by reference: true when the work starts, false once the hook has
  // run. A work that asked only at its start would still answer the page.
  EXPECT_EQ(run(*work(body, [&] { return authorized; })), Result(wire::Failure::unavailable));
  face->beforePage = nullptr;
  // No store, then no engine.
  face->orgState.reset();
  EXPECT_EQ(run(*work(body)), Result(wire::Failure::unavailable));
  const auto orphan = work(body);
  face.reset();
  EXPECT_EQ(run(*orphan), Result(wire::Failure::unavailable));
}

TEST(ChunkedReadResult, ChunksOf20480UpTo1048576Bytes) {
  const auto sizes = [](std::size_t length) {
    std::vector<std::size_t> out;
    const Result result = chunkedReadResult(Bytes(length, 'x'));
    // std::get throws when the result is a failure, so this helper is only for lengths within the
    // limit.
    for (const auto& chunk : std::get<std::vector<Bytes>>(result)) out.push_back(chunk.size());
    return out;
  };
  // Two full chunks make 40960 bytes, which leaves 9040 for the last.
  EXPECT_EQ(sizes(50000), (std::vector<std::size_t>{20480, 20480, 9040}));
  EXPECT_EQ(sizes(20480), (std::vector<std::size_t>{20480}));
  // An empty document is still one chunk, of no bytes, so a reader gets something to end on.
  EXPECT_EQ(sizes(0), (std::vector<std::size_t>{0}));
  // 51 full chunks hold 1044480 bytes and the last one 4096. The limit itself is still allowed;
  // one byte more is a failure and gives no chunks.
  EXPECT_EQ(sizes(1048576).size(), 52u);
  EXPECT_EQ(chunkedReadResult(Bytes(1048577, 'x')), Result(wire::Failure::resultTooLarge));
}

}  // namespace archive_read_work_test
}  // namespace varn::connector
