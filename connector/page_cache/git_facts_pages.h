#pragma once
// The git pages as the git facts read reaches them: whether a directory is
// in an ecosystem's catalog, the cached (or freshly read) facts of a project
// directory, a forced read with its life, and the change-notice revision an
// answer may carry. The host page cache implements it; tests script it.
//
// Every read is asynchronous and may run git through the cache's own fetch
// (in a directory the catalog lists, never elsewhere). A read that is no
// longer current ends with the cancellation error.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "connector/page_cache/option_page_reads.h"
#include "git/git_facts.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::connector {

class GitFactsPages {
 public:
  virtual ~GitFactsPages() = default;

  // Admits a directory for a read of the ecosystem's source `sourceID`
  // (serving the catalog first when none of that source is stored). Never
  // throws but the cancellation error.
  virtual support::Task<DirectoryAdmit> admitDirectory(std::string eco, std::string directory,
                                                       std::uint64_t sourceID) = 0;
  // The facts of a project directory, from the cache or a read it starts or
  // joins; `unavailable` with a short reason for a refusal.
  virtual support::Task<git::GitFactsFacts> serveGit(std::string eco, std::string directory,
                                                     std::optional<std::uint64_t> sourceID, bool revalidateExpired,
                                                     std::optional<support::Instant> readCutoff) = 0;
  // A forced read for `reason`: facts a git query ran for this read, with
  // their life.
  virtual support::Task<std::pair<git::GitFactsFacts, git::GitFactsLife>> readGitAuthoritatively(
      std::string eco, std::string directory, std::uint64_t sourceID, std::string reason,
      std::optional<support::Instant> readCutoff) = 0;
  // The notice revision an answer of `facts` for the directory may carry: the
  // revision of the path's last change notice, when the ecosystem's active and
  // catalog source are `sourceID`, its catalog lists the directory, and the
  // notice was about exactly these facts (the slot's own facts, or else the
  // notice's recorded fingerprint). None otherwise. Takes the cache lock for
  // one short section; never call it under the engine-state lock.
  virtual std::optional<std::uint64_t> gitNoticeRevision(const std::string& eco, const std::string& directory,
                                                         std::uint64_t sourceID, const git::GitFactsFacts& facts) = 0;
};

}  // namespace varn::connector
