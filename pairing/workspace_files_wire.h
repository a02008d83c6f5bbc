#pragma once
// "workspaceFiles": a paired device browses the project of one thread, asking
// for the catalog of its workspace (relative paths) or the text of one file.
//
//   request:  {"kind":"workspaceFiles","id":"<UUID>","agentID":"...","path":"src/a.c"}
//   response: {"id":"<UUID>","content":{"text":{"_0":"..."}}}
//             content cases: catalog {"_0":[paths]}, text {"_0":text},
//             tooLarge {}, unsupported {}
//
// `acceptsPath` is a text check only: it keeps out absolute paths, "." and
// ".." components, empty components, backslashes, colons, NUL and ".git" at
// any depth. It says nothing about symbolic links; confining a read to the
// workspace against links is the file reader's duty.
//
// Values and pure functions; thread-safe. JSON decoding throws
// `support::DecodeError`; the checks answer false and never throw.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "support/json_fields.h"
#include "support/json_fwd.h"
#include "support/json_hooks.h"
#include "support/uuid.h"

namespace varn::pairing {

namespace WorkspaceFilesWire {

inline constexpr std::string_view kind = "workspaceFiles";
// Most UTF-8 bytes of text a `text` content may carry.
inline constexpr std::size_t previewLimit = 200000;
// Most paths of a catalog that is not expanded, and of one that is.
inline constexpr std::size_t catalogPathLimit = 10000;
inline constexpr std::size_t expandedCatalogPathLimit = 100000;
// Most bytes of an encoded response that carries an expanded catalog.
inline constexpr std::size_t expandedCatalogByteLimit = 16777216;
inline constexpr std::size_t maximumPathBytes = 4096;
inline constexpr std::size_t maximumAgentIDBytes = 256;

// Whether `path` may be named as a workspace-relative path (a text check;
// see the header comment).
bool acceptsPath(std::string_view path);

struct Request {
  std::string kind = std::string(WorkspaceFilesWire::kind);
  support::Uuid id;
  std::string agentID;
  std::optional<std::string> path;  // absent asks for the catalog

  Request() = default;
  Request(const support::Uuid& id, std::string agentID, std::optional<std::string> path)
      : id(id), agentID(std::move(agentID)), path(std::move(path)) {}

  // The kind; an agent id of 1 to 256 bytes without NUL; an absent path or
  // one that `acceptsPath` takes. The id is not examined.
  bool isValid() const;

  friend bool operator==(const Request&, const Request&) = default;
  template <class Self = Request>
  static auto jsonFields() {
    return support::FieldTable{support::field("kind", &Self::kind), support::field("id", &Self::id),
                               support::field("agentID", &Self::agentID), support::field("path", &Self::path)};
  }
};

struct CatalogContent {
  static constexpr std::string_view kCaseName = "catalog";
  std::vector<std::string> paths;
  friend bool operator==(const CatalogContent&, const CatalogContent&) = default;
  template <class Self = CatalogContent>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::paths)}; }
};
struct TextContent {
  static constexpr std::string_view kCaseName = "text";
  std::string text;
  friend bool operator==(const TextContent&, const TextContent&) = default;
  template <class Self = TextContent>
  static auto jsonFields() { return support::FieldTable{support::field("_0", &Self::text)}; }
};
struct TooLargeContent {
  static constexpr std::string_view kCaseName = "tooLarge";
  friend bool operator==(const TooLargeContent&, const TooLargeContent&) = default;
};
struct UnsupportedContent {
  static constexpr std::string_view kCaseName = "unsupported";
  friend bool operator==(const UnsupportedContent&, const UnsupportedContent&) = default;
};
using Content = std::variant<CatalogContent, TextContent, TooLargeContent, UnsupportedContent>;

struct Response {
  support::Uuid id;
  Content content;

  // Whether this is a well-formed answer to `request`: same id; a catalog
  // (at most 10,000 paths, or 100,000 when expanded, each accepted) only for
  // a request without path; text (at most `previewLimit` bytes), tooLarge
  // and unsupported only for a request with one.
  bool matches(const Request& request, bool expandedCatalog) const;

  friend bool operator==(const Response&, const Response&) = default;
  template <class Self = Response>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &Self::id), support::field("content", &Self::content)};
  }
};

// The workspace-relative path that a link names, or none: the link may be
// "file:///w/proj/src/a.c", "/w/proj/src/a.c", "./src/a.c" or "src/a.c"
// (percent-encoded; a fragment is ignored) for the workspace "/w/proj". A
// link with a user, password, port, query or host, another scheme, or a path
// outside the workspace gives none, as does a workspace that is not an
// absolute path other than "/".
std::optional<std::string> relativeLinkPath(std::string_view link, std::string_view workspace);

VARN_DECLARE_JSON(Request)
VARN_DECLARE_JSON(Response)

}  // namespace WorkspaceFilesWire

}  // namespace varn::pairing
