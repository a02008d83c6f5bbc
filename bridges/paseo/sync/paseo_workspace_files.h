#pragma once
// One level of a Paseo agent's working tree, or one of its text files, read
// through the daemon's "file_explorer_request". Paths that could leave the
// working tree (absolute, "..", ".", empty or doubled components, "~", a
// backslash or a colon, ".git" in any letter case) are refused before
// anything is sent, and every answer must be the answer to this very
// question. Listings hold at most 10000 entries; files at most 200000 bytes.
//
// A value: copies share the request channel. Thread-safety: the operations
// may run at once from any tasks.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/enum_names.h"
#include "support/json_fwd.h"
#include "support/task.h"

namespace varn::paseo {

VARN_ENUM(PaseoWorkspaceFilesFailure, invalidPath, invalidResponse, unavailable)

class PaseoWorkspaceFiles {
 public:
  static constexpr std::size_t kMaxFileBytes = 200000;
  static constexpr std::size_t kMaxEntries = 10000;

  using Rpc = std::function<support::Task<support::Json>(support::Json request)>;

  struct Entry {
    std::string path;  // relative to the working directory
    bool isDirectory = false;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  struct Text {
    std::string content;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct TooLarge {
    friend bool operator==(const TooLarge&, const TooLarge&) = default;
  };
  struct Unsupported {  // a binary file or an image
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };
  using Source = std::variant<Text, TooLarge, Unsupported>;

  PaseoWorkspaceFiles(std::string cwd, Rpc rpc) : cwd_(std::move(cwd)), rpc_(std::move(rpc)) {}

  const std::string& cwd() const { return cwd_; }

  // The entries of `path` ("." for the working directory), in the daemon's
  // order, without ".git". Throws `PaseoWorkspaceFilesFailure` or the
  // cancellation error.
  support::Task<std::vector<Entry>> directory(std::string path);
  // The file at `path`. Throws as `directory`.
  support::Task<Source> source(std::string path);

  // A relative path of non-empty components, none ".", ".." or ".git" (any
  // case), without NUL, backslash or colon.
  static bool isRelativePath(std::string_view path);

  // The answers read from the daemon's reply to the question about `path`
  // (the reply already known to answer it): the entries of a listing, the
  // file of a read. Throw `PaseoWorkspaceFilesFailure`.
  static std::vector<Entry> directoryEntries(const support::Json& reply, const std::string& path);
  static Source fileSource(const support::Json& reply, const std::string& path);

 private:
  support::Task<support::Json> request(std::string path, std::string mode);

  std::string cwd_;
  Rpc rpc_;
};

}  // namespace varn::paseo
