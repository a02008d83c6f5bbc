// Thread creation against the scripted server: bodies of both dialects, the
// directory gate, exact placeholder titles, lookups and cancels.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "bridges/opencode/bridge/opencode_thread_creation.h"
#include "bridges/opencode/bridge/tests/opencode_test_support.h"
#include "bridges/opencode/wire/opencode_error.h"
#include "support/path.h"
#include "support/tests/scoped_environment.h"

namespace varn::opencode {
namespace opencode_creation_test {

using namespace opencode_test_support;
namespace se = domain::sync_event;

// A connected fixture with two projects whose folders overlap. The routes are set before connect,
// and creation works over the same connection, so threads it announces reach that connection's
// subscribers.
struct Creation : ServerFixture {
  std::shared_ptr<OpenCodeThreadCreation> creation;
  explicit Creation(OCWireDialect dialect = OCWireDialect::v1) {
    if (dialect == OCWireDialect::v1) {
      server->actAsV1();
    } else {
      server->actAsV2();
    }
    server->route("GET", "project", {200, R"([{"id":"p1","worktree":"/b"},{"id":"p2","worktree":"/a"}])"});
    // "/a" is also the worktree of p2, which gives a duplicate to remove, and "/c w" holds a
    // space, which has to be encoded in a query.
    server->route("GET", "project/p1/directories", {200, R"([{"directory":"/a"},{"directory":"/c w"}])"});
    server->route("GET", "project/p2/directories", {200, "[]"});
    makeConnection();
    connect();
    creation = OpenCodeThreadCreation::over(connection);
  }
  // The directory travels in projectID. An empty optional leaves it unset, which is a different
  // input from an empty string.
  domain::ThreadSelection selection(std::optional<std::string> directory,
                                    domain::ThreadWorkMode mode = domain::ThreadWorkMode::local) {
    domain::ThreadSelection s;
    s.projectID = std::move(directory);
    s.mode = mode;
    return s;
  }
  // Replaces the session list that the server answers with. The body holds more than "[" only
  // after the first entry, so commas fall between entries and an empty list gives "[]".
  void listing(const std::vector<std::pair<std::string, std::string>>& sessions) {
    std::string body = "[";
    for (const auto& [id, title] : sessions) body += (body.size() > 1 ? "," : "") + sessionJSON(id, title);
    server->route("GET", "session", {200, body + "]"});
  }
};

TEST(OpenCodeCreation, DirectoriesComeFromTheProjects) {
  Creation f;
  // Worktrees "/b" and "/a" and directories "/a" and "/c w" are merged into one sorted list in
  // which "/a" stands once.
  EXPECT_EQ(f.await(f.connection->creationDirectories()), (std::vector<std::string>{"/a", "/b", "/c w"}));
  const auto catalog = f.await(openCodeCatalog(f.connection));
  EXPECT_TRUE(catalog.online);
  EXPECT_EQ(catalog.machineID, "opencode-server");
  EXPECT_EQ(catalog.directories.size(), 3u);
}

TEST(OpenCodeCreation, CreatesInBothDialectsAndAnnouncesTheThread) {
  {
    Creation f;
    f.server->route("POST", "session", {200, sessionJSON("new1", "varn-creation-op1", "/c w")});
    // The feed subscribes before create, so it is in place when the thread is announced.
    auto feed = Collector::start(f, f.connection->events());
    const auto result = f.await(f.creation->create("op1", f.selection("/c w")));
    // The key joins the connection's own host id with the session id from the server's answer. If
    // the result is another alternative, std::get throws and the test fails.
    EXPECT_EQ(std::get<domain::HostCreationCreated>(result).key,
              (domain::ConversationKey{f.connection->descriptor().id, "new1"}));
    const auto post = f.server->requestsTo("POST", "session").back();
    // In v1 the directory goes into the query and the body holds only the title. The decoded value
    // and the raw target are both checked, so the encoding itself is fixed: "/" becomes %2F and
    // the space %20.
    EXPECT_EQ(post.query("directory"), "/c w");
    EXPECT_EQ(post.target, "/session?directory=%2Fc%20w");
    EXPECT_EQ(post.body, R"({"title":"varn-creation-op1"})");
    // The server pushes nothing here; both events come from create itself.
    f.runUntil([&] { return feed->events.size() >= 2; });
    EXPECT_EQ(feed->events[0].as<se::AgentChanged>()->agent.id, "new1");
    const auto* control = feed->events[1].as<se::ControlObserved>();
    // The sets are present and empty: a new thread has no running turn and no open permission.
    EXPECT_EQ(control->state.activeTurnIDs, domain::TextSet{});
    EXPECT_EQ(control->state.pendingPermissionIDs, domain::TextSet{});
  }
  {
    Creation f(OCWireDialect::v2);
    // In v2 the answer is wrapped in "data", and the directory moves from the query into the body
    // under "location".
    f.server->route("POST", "api/session", {200, "{\"data\":" + sessionJSON("new2") + "}"});
    const auto result = f.await(f.creation->create("op2", f.selection("/a"), std::string("build")));
    EXPECT_EQ(std::get<domain::HostCreationCreated>(result).key.agentID, "new2");
    EXPECT_EQ(f.server->requestsTo("POST", "api/session").back().body,
              R"({"agent":"build","location":{"directory":"/a"},"title":"varn-creation-op2"})");
  }
}

TEST(OpenCodeCreation, RefusesSelectionsAndDirectoriesTheServerDoesNotOffer) {
  Creation f;
  // Turns a refusal into its error code so that the cases fit on one line each. "created" means
  // that nothing was thrown; errors outside support::Error pass through.
  const auto refusal = [&](domain::ThreadSelection selection) -> std::string {
    try {
      f.await(f.creation->create("op", std::move(selection)));
    } catch (const support::Error& error) {
      return error.code();
    }
    return "created";
  };
  // "/a" is an offered directory, so the refusal can only come from the mode, and it has a code of
  // its own.
  EXPECT_EQ(refusal(f.selection("/a", domain::ThreadWorkMode::worktree)), "unsupported");
  EXPECT_EQ(refusal(f.selection("")), "invalidSelection");
  EXPECT_EQ(refusal(f.selection(std::nullopt)), "invalidSelection");
  EXPECT_EQ(refusal(f.selection("/etc")), "invalidSelection");
  // The path begins with the offered "/a" but leads to "/etc", so a match on the beginning of the
  // text would let it through.
  EXPECT_EQ(refusal(f.selection("/a/../etc")), "invalidSelection");
  // Every refusal above must come before the POST, so the server has seen none.
  EXPECT_TRUE(f.server->requestsTo("POST", "session").empty());

  // The two failures reach the caller in different ways: a 409 comes back as a HostCreationFailed
  // value with the code "http-409", while a 500 is thrown. A caller has to handle both.
  f.server->route("POST", "session", {409, "{}"});
  const auto conflict = f.await(f.creation->create("op", f.selection("/a")));
  EXPECT_EQ(std::get<domain::HostCreationFailed>(conflict).code, "http-409");
  f.server->route("POST", "session", {500, "{}"});
  EXPECT_THROW(f.await(f.creation->create("op", f.selection("/a"))), OpenCodeError);
}

// A fresh server offers its global project at "/", and a project may sit in
// the home folder itself: both are listed as offered, and neither takes a
// session, in any spelling of the path.
TEST(OpenCodeCreation, NeitherTheRootNorTheHomeFolderTakesASession) {
  const std::string home = support::homeDirectory();
  ASSERT_FALSE(home.empty());
  // With a home of "/" the home cases would be the same as the root cases and prove nothing more.
  ASSERT_NE(home, "/");
  Creation f;
  const std::string project = home + "/code/app";
  f.server->route("GET", "project",
                  {200, R"([{"id":"global","worktree":"/"},{"id":"p1","worktree":")" + home + R"("}])"});
  f.server->route("GET", "project/global/directories", {200, R"([{"directory":"//"},{"directory":"/."}])"});
  f.server->route("GET", "project/p1/directories",
                  {200, R"([{"directory":")" + home + R"(/"},{"directory":")" + project + R"("}])"});
  const auto offered = f.await(f.connection->creationDirectories());
  // Two worktrees, two directories of the global project and two of p1 make six. Other spellings
  // of one folder, such as "/" and "//", stay separate entries.
  EXPECT_EQ(offered.size(), 6u) << "the catalog filters nothing";
  // The POST would succeed for every case, so a directory that wrongly gets past the check shows
  // up as "created".
  f.server->route("POST", "session", {200, sessionJSON("new1", "varn-creation-op1", project)});
  struct Case {
    std::string directory;
    bool created;
  };
  for (const Case& c : {Case{"/", false}, Case{"//", false}, Case{"/.", false}, Case{home, false},
                        Case{home + "/", false}, Case{project, true}}) {
    SCOPED_TRACE(c.directory);
    // Each case must be on offer, or the refusal could come from the rule about directories the
    // server does not list.
    ASSERT_NE(std::find(offered.begin(), offered.end(), c.directory), offered.end());
    std::string outcome = "created";
    try {
      f.await(f.creation->create("op1", f.selection(c.directory)));
    } catch (const support::Error& error) {
      outcome = error.code();
    }
    EXPECT_EQ(outcome, c.created ? "created" : "invalidSelection");
  }
  const auto posts = f.server->requestsTo("POST", "session");
  // Six cases, one accepted: the five refused ones must not have sent a request.
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts.front().query("directory"), project);
}

// A folder above the home folder (such as /home) holds all the user has,
// like the home folder itself: it takes no session either. A folder whose
// name only starts like the home folder's is no such folder.
TEST(OpenCodeCreation, NoFolderAboveTheHomeFolderTakesASession) {
  // Declared before the fixture, so it is destroyed after it and the changed HOME holds for the
  // fixture's whole life.
  const support::testing::ScopedEnvironment home("HOME", "/home/varn-tester");
  Creation f;
  // The ".." entries resolve to "/home" and to the home folder itself. "/home/varn-tester-work"
  // shares the beginning of the text but is a sibling, so paths have to be compared by whole
  // components.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/home", false},
      {"/home/", false},
      {"/home/varn-tester/..", false},
      {"/home/varn-tester/code/..", false},
      {"/home/varn-tester-work", true},
      {"/home/varn-tester/code/app", true},
      {"/srv/work/app", true},
  };
  std::string offered = "[";
  for (const auto& [directory, created] : cases) {
    offered += (offered.size() > 1 ? "," : "") + std::string(R"({"directory":")") + directory + R"("})";
  }
  // All the cases are offered by p1, so a refusal can only come from the rule about the home
  // folder.
  f.server->route("GET", "project/p1/directories", {200, offered + "]"});
  std::vector<std::string> posted;
  for (const auto& [directory, created] : cases) {
    SCOPED_TRACE(directory);
    f.server->route("POST", "session", {200, sessionJSON("new1", "varn-creation-op1", directory)});
    std::string outcome = "created";
    try {
      f.await(f.creation->create("op1", f.selection(directory)));
    } catch (const support::Error& error) {
      outcome = error.code();
    }
    EXPECT_EQ(outcome, created ? "created" : "invalidSelection");
    if (created) posted.push_back(directory);
  }
  std::vector<std::string> asked;
  for (const auto& post : f.server->requestsTo("POST", "session")) asked.push_back(post.query("directory").value_or(""));
  // Compares number, order and directory of the requests. The three accepted folders were posted
  // once each, and a refused one would appear here as an extra entry.
  EXPECT_EQ(asked, posted);
}

TEST(OpenCodeCreation, LookupsMatchTheExactPlaceholderTitle) {
  Creation f;
  f.listing({{"sA", "varn-creation-op10"}, {"sB", "other"}});
  // "op1" must not find the session of "op10".
  EXPECT_TRUE(std::holds_alternative<domain::HostCreationUnknown>(f.await(f.creation->lookup("op1", std::nullopt))));
  EXPECT_EQ(std::get<domain::HostCreationCreated>(f.await(f.creation->lookup("op10", std::nullopt))).key.agentID, "sA");
  // A given session id takes precedence: "zz" is not listed, so the answer is unknown although the
  // title of op10 is there.
  EXPECT_TRUE(std::holds_alternative<domain::HostCreationUnknown>(f.await(f.creation->lookup("op10", "zz"))));
  // The id alone is enough here, as neither the operation "x" nor the title "other" matches the
  // placeholder.
  EXPECT_EQ(std::get<domain::HostCreationCreated>(f.await(f.creation->lookup("x", "sB"))).key.agentID, "sB");
  const auto status = f.await(f.creation->creationStatus("op10"));
  EXPECT_EQ(status.phase, domain::ThreadCreationStatus::Phase::completed);

  // Two sessions with the same placeholder title leave no way to tell which one is meant. The
  // lookup reports a conflict instead of taking the first, and the cancel below answers unknown.
  f.listing({{"s1", "varn-creation-op2"}, {"s2", "varn-creation-op2"}});
  EXPECT_EQ(std::get<domain::HostCreationFailed>(f.await(f.creation->lookup("op2", std::nullopt))).code,
            "creation-conflict");
  // Cancel deletes only what is the operation's own.
  EXPECT_EQ(f.await(f.creation->cancel("op2", std::nullopt)), domain::HostCreationCancellationResult::unknown);
  f.listing({{"sA", "varn-creation-op10"}});
  // Nothing carries the title of op1, so there is nothing to delete and the cancel counts as done.
  // The session of op10, whose title begins the same way, must stay.
  EXPECT_EQ(f.await(f.creation->cancel("op1", std::nullopt)), domain::HostCreationCancellationResult::canceled);
  EXPECT_TRUE(f.server->requestsTo("DELETE", "session/sA").empty());
  f.server->route("DELETE", "session/sA", {200, "true"});
  EXPECT_EQ(f.await(f.creation->cancel("op10", std::nullopt)), domain::HostCreationCancellationResult::canceled);
  // Exactly one DELETE in total: the one for op10 itself, none from the cancel of op1.
  EXPECT_EQ(f.server->requestsTo("DELETE", "session/sA").size(), 1u);
  // Already gone: a 404 is a success.
  EXPECT_EQ(f.await(f.creation->cancel("op", "gone")), domain::HostCreationCancellationResult::canceled);
}

}  // namespace opencode_creation_test
}  // namespace varn::opencode
