// The endpoint lease: one holder per endpoint, in this process and across
// processes; a killed holder's lock is taken again at once; what cannot be a
// trustworthy lock file is refused and left as it is.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "peer-bindings/tests/binding_test_support.h"
#include "peer-listener/kiv_endpoint_lease.h"

#ifndef VARN_LEASE_HOLDER
#error "VARN_LEASE_HOLDER names the lease holder program"
#endif

namespace varn::peer_listener {
namespace kiv_endpoint_lease_test {

using peer_bindings::testing::ChildProcess;
using peer_bindings::testing::TempDir;

const std::string kEndpoint(64, 'e');

// The failure's code of taking the lease, or "held".
std::string attempt(const std::string& endpoint, const std::filesystem::path& directory) {
  try {
    KivIrohEndpointLease lease(endpoint, directory);
    return "held";
  } catch (const support::Error& e) {
    return e.code();
  }
}

TEST(KivIrohEndpointLease, OneHolderInAProcessAndTheFileStays) {
  TempDir dir;
  const auto locks = dir.path() / "VarnTolm" / "IrohEndpointLocks";
  {
    KivIrohEndpointLease first(kEndpoint, locks);
    EXPECT_EQ(attempt(kEndpoint, locks), "endpointAlreadyListening");
    EXPECT_EQ(attempt(std::string(64, 'f'), locks), "held");
    struct stat folder {};
    ASSERT_EQ(::stat(locks.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
  }
  EXPECT_EQ(attempt(kEndpoint, locks), "held");  // released with the object
  const auto file = locks / (kEndpoint + ".lock");
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(KivIrohEndpointLease, AnotherProcessIsKeptOutUntilItsHolderIsKilled) {
  TempDir dir;
  {
    ChildProcess holder({VARN_LEASE_HOLDER, kEndpoint, dir.path().string()});
    ASSERT_EQ(holder.readLine(), "held");
    EXPECT_EQ(attempt(kEndpoint, dir.path()), "endpointAlreadyListening");
    ChildProcess second({VARN_LEASE_HOLDER, kEndpoint, dir.path().string()});
    EXPECT_EQ(second.readLine(), "endpointAlreadyListening");
    holder.kill();  // SIGKILL: no clean-up of its own runs
    KivIrohEndpointLease after(kEndpoint, dir.path());
    ChildProcess third({VARN_LEASE_HOLDER, kEndpoint, dir.path().string()});
    EXPECT_EQ(third.readLine(), "endpointAlreadyListening");
  }
  ChildProcess last({VARN_LEASE_HOLDER, kEndpoint, dir.path().string()});
  EXPECT_EQ(last.readLine(), "held");
}

TEST(KivIrohEndpointLease, UntrustworthyLockPathsAreRefusedAndLeftAlone) {
  TempDir dir;
  const auto file = [&](const std::string& id) { return dir.path() / (id + ".lock"); };
  std::ofstream(dir.path() / "target") << "x";
  std::filesystem::create_symlink(dir.path() / "target", file("link"));
  std::filesystem::create_directory(file("folder"));
  EXPECT_EQ(attempt("link", dir.path()), "endpointLeaseUnavailable");
  EXPECT_EQ(attempt("folder", dir.path()), "endpointLeaseUnavailable");
  EXPECT_TRUE(std::filesystem::is_symlink(file("link")));
  EXPECT_TRUE(std::filesystem::is_directory(file("folder")));
  std::ifstream target(dir.path() / "target");
  std::string kept;
  target >> kept;
  EXPECT_EQ(kept, "x");
  // A lock folder below a file cannot be made.
  EXPECT_EQ(attempt(kEndpoint, dir.path() / "target" / "locks"), "endpointLeaseUnavailable");
}

TEST(KivIrohEndpointLease, TheUsersFolderFollowsXdgDataHome) {
  TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(KivIrohEndpointLease::defaultDirectory(), dir.path() / "VarnTolm" / "IrohEndpointLocks");
  {
    const auto lease = KivIrohEndpointLease::acquire(kEndpoint);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "VarnTolm" / "IrohEndpointLocks" / (kEndpoint + ".lock")));
  }
  ::setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_NE(KivIrohEndpointLease::defaultDirectory().string().find(".local/share/VarnTolm/IrohEndpointLocks"),
            std::string::npos);
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace kiv_endpoint_lease_test
}  // namespace varn::peer_listener
