/*
 * Asks a daemon for one directory level or one text file and turns its JSON reply into entries or
 * a source. Both public operations go through one request step, which checks the paths, sends the
 * question and accepts only a reply that echoes it; a static reader then checks the payload and
 * builds the result. A failure of the channel or an error named by the daemon becomes unavailable,
 * and a reply of the wrong shape becomes invalidResponse. No state changes between calls, so their
 * order is free.
 */
#include "bridges/paseo/sync/paseo_workspace_files.h"
#include "support/json_library.h"

#include <set>

#include "bridges/paseo/wire/paseo_raw_json.h"
#include "bridges/paseo/wire/paseo_reply_reads.h"
#include "support/uuid.h"
#include "support/whole_number.h"

namespace varn::paseo {

using support::Json;
using support::Task;

namespace workspace_files {

[[noreturn]] void fail(PaseoWorkspaceFilesFailure failure) { support::raise(failure); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool padded(std::string_view text) { return !text.empty() && (isSpace(text.front()) || isSpace(text.back())); }

// Lowers ASCII letters only, independent of the locale; other bytes, such as those of UTF-8
// sequences, pass through unchanged.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace workspace_files

namespace wf = workspace_files;

bool PaseoWorkspaceFiles::isRelativePath(std::string_view path) {
  // The length 3 is given because the set starts with NUL; built from the bare literal, the view
  // would end there and be empty.
  if (path.empty() || path.find_first_of(std::string_view("\0\\:", 3)) != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    // Without a further slash the count is npos, which takes the rest of the path. For "a/" the
    // second round starts at the end and yields an empty component, so a trailing slash is
    // refused.
    const std::string_view component = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (component.empty() || component == "." || component == ".." || wf::lowered(component) == ".git") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Both strings are taken by value: they are compared with the reply after the coroutine has been
// suspended, when a caller's reference might be gone.
Task<Json> PaseoWorkspaceFiles::request(std::string path, std::string mode) {
  const bool cwdUsable = cwd_.starts_with('/') && cwd_ != "/" && !wf::padded(cwd_) && cwd_.find('\0') == std::string::npos;
  // Padding and "~" are tested apart because isRelativePath accepts them: " README" and "~/x"
  // consist of ordinary components. "." passes only when listing, where it means the working
  // directory itself.
  const bool pathUsable = !wf::padded(path) && path != "~" && !path.starts_with("~/") &&
                          ((mode == "list" && path == ".") || isRelativePath(path));
  if (!cwdUsable || !pathUsable) wf::fail(PaseoWorkspaceFilesFailure::invalidPath);
  const std::string requestID = support::Uuid::random().text();
  Json message{{"type", "file_explorer_request"}, {"requestId", requestID}, {"cwd", cwd_}, {"path", path}, {"mode", mode}};
  if (mode == "file") {
    message["acceptBinary"] = false;
    message["maxBytes"] = kMaxFileBytes;
  }
  // A catch block cannot co_await, so a failure only leaves this empty, and the cancellation check
  // and the error follow after the block.
  std::optional<Json> reply;
  try {
    reply = co_await rpc_(std::move(message));
  } catch (...) {
    if (support::isCancellation(std::current_exception())) throw;
    // No reply: the daemon is unavailable, below.
  }
  // Runs whether the call returned or failed, so a task cancelled meanwhile ends with the
  // cancellation error and not with unavailable.
  co_await support::checkCancellation();
  if (!reply) wf::fail(PaseoWorkspaceFilesFailure::unavailable);
  const std::string* cwd = reply::string(*reply, "cwd");
  const std::string* echoedPath = reply::string(*reply, "path");
  const std::string* echoedMode = reply::string(*reply, "mode");
  // The id alone is not enough: directory, path and mode must match too, so the readers may take
  // the reply as the answer to this question.
  if (!reply::echoes(*reply, requestID) || !cwd || *cwd != cwd_ || !echoedPath || *echoedPath != path || !echoedMode ||
      *echoedMode != mode) {
    wf::fail(PaseoWorkspaceFilesFailure::invalidResponse);
  }
  co_return std::move(*reply);
}

Task<std::vector<PaseoWorkspaceFiles::Entry>> PaseoWorkspaceFiles::directory(std::string path) {
  const Json reply = co_await request(path, "list");
  co_return directoryEntries(reply, path);
}

std::vector<PaseoWorkspaceFiles::Entry> PaseoWorkspaceFiles::directoryEntries(const Json& reply, const std::string& path) {
  if (!reply::isNull(reply, "error")) wf::fail(PaseoWorkspaceFilesFailure::unavailable);
  const Json* listing = reply::object(reply, "directory");
  const std::string* listed = listing ? reply::string(*listing, "path") : nullptr;
  const Json* entries = listing ? reply::arrayOfObjects(reply::member(*listing, "entries")) : nullptr;
  if (!reply::isNull(reply, "file") || !listing || !listed || *listed != path || !entries ||
      entries->size() > kMaxEntries) {
    wf::fail(PaseoWorkspaceFilesFailure::invalidResponse);
  }
  std::vector<Entry> out;
  std::set<std::string> seen;
  for (const Json& entry : *entries) {
    const std::string* entryPath = reply::string(entry, "path");
    const std::string* name = reply::string(entry, "name");
    const std::string* kind = reply::string(entry, "kind");
    // A listing of "src" with the name "x" must give the path "src/x", while one of "." gives just
    // "x". The insert comes last and is false for a repeated path, so a duplicate refuses the
    // listing.
    const bool valid = entryPath && name && *entryPath == (path == "." ? *name : path + "/" + *name) &&
                       name->find('/') == std::string::npos && kind && (*kind == "file" || *kind == "directory") &&
                       seen.insert(*entryPath).second;
    if (!valid) wf::fail(PaseoWorkspaceFilesFailure::invalidResponse);
    // Skipped only after the checks above, so a malformed ".git" entry still fails the listing. It
    // also counts towards kMaxEntries.
    if (wf::lowered(*name) == ".git") continue;
    if (!isRelativePath(*entryPath)) wf::fail(PaseoWorkspaceFilesFailure::invalidResponse);
    out.push_back(Entry{*entryPath, *kind == "directory"});
  }
  return out;
}

Task<PaseoWorkspaceFiles::Source> PaseoWorkspaceFiles::source(std::string path) {
  const Json reply = co_await request(path, "file");
  co_return fileSource(reply, path);
}

PaseoWorkspaceFiles::Source PaseoWorkspaceFiles::fileSource(const Json& reply, const std::string& path) {
  const std::string* error = reply::string(reply, "error");
  // This one error text is an outcome to report, so it must be matched before the general error
  // check turns it into unavailable.
  if (error && *error == "File is too large to display") return TooLarge{};
  if (!reply::isNull(reply, "error")) wf::fail(PaseoWorkspaceFilesFailure::unavailable);
  const Json* file = reply::object(reply, "file");
  const std::string* filePath = file ? reply::string(*file, "path") : nullptr;
  const Json* size = file ? reply::member(*file, "size") : nullptr;
  const std::string* kind = file ? reply::string(*file, "kind") : nullptr;
  // Replies carry their numbers as JSON numbers of either form.
  const std::optional<std::int64_t> bytes = size ? support::wholeInt64(*size, support::Int64Range::open) : std::nullopt;
  const bool sized = bytes && *bytes >= 0;
  if (!reply::isNull(reply, "directory") || !file || !filePath || *filePath != path || !sized || !kind) {
    wf::fail(PaseoWorkspaceFilesFailure::invalidResponse);
  }
  // The size was found to be non-negative, so the cast keeps its value. The test precedes the
  // kind, so an image of 200001 bytes is TooLarge and not Unsupported.
  if (static_cast<std::uint64_t>(*bytes) > kMaxFileBytes) return TooLarge{};
  if (*kind == "binary" || *kind == "image") return Unsupported{};
  if (*kind != "text") wf::fail(PaseoWorkspaceFilesFailure::invalidResponse);
  const std::string* encoding = reply::string(*file, "encoding");
  const std::string* content = reply::string(*file, "content");
  if (!encoding || *encoding != "utf-8" || !content) wf::fail(PaseoWorkspaceFilesFailure::invalidResponse);
  // The declared size need not agree with the content, so the limit is applied to the bytes
  // received as well.
  if (content->size() > kMaxFileBytes) return TooLarge{};
  return Text{*content};
}

}  // namespace varn::paseo
