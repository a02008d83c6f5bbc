#include "pairing/workspace_files_wire.h"

#include <boost/url/parse.hpp>

#include "support/json_codec.h"
#include "support/url.h"

namespace varn::pairing::WorkspaceFilesWire {
namespace {

bool isGitComponent(std::string_view component) {
  if (component.size() != 4 || component[0] != '.') return false;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(component[1]) == 'g' && lower(component[2]) == 'i' && lower(component[3]) == 't';
}

}  // namespace

// A check of the text alone. A path it accepts may still name a symbolic link
// that leads out of the workspace: the workspace file reader (git services)
// must confine every read to the workspace against links itself.
bool acceptsPath(std::string_view path) {
  if (path.empty() || path.size() > maximumPathBytes) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  if (path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (component.empty() || component == "." || component == ".." || isGitComponent(component)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// A valid request names a path whose text is acceptable; whether that path
// stays inside the workspace once symbolic links are followed is for the
// workspace file reader (git services) to enforce when it opens the file.
bool Request::isValid() const {
  if (kind != WorkspaceFilesWire::kind) return false;
  if (agentID.empty() || agentID.size() > maximumAgentIDBytes || agentID.find('\0') != std::string::npos) return false;
  return !path || acceptsPath(*path);
}

bool Response::matches(const Request& request, bool expandedCatalog) const {
  if (id != request.id) return false;
  struct Check {
    const Request& request;
    bool expanded;
    bool operator()(const CatalogContent& c) const {
      if (request.path) return false;
      if (c.paths.size() > (expanded ? expandedCatalogPathLimit : catalogPathLimit)) return false;
      for (const auto& path : c.paths) {
        if (!acceptsPath(path)) return false;
      }
      return true;
    }
    bool operator()(const TextContent& c) const { return request.path && c.text.size() <= previewLimit; }
    bool operator()(const TooLargeContent&) const { return request.path.has_value(); }
    bool operator()(const UnsupportedContent&) const { return request.path.has_value(); }
  };
  return std::visit(Check{request, expandedCatalog}, content);
}

std::optional<std::string> relativeLinkPath(std::string_view link, std::string_view workspace) {
  // Links are taken as written, never resolved against a base.
  const auto parsed = boost::urls::parse_uri_reference(boost::urls::string_view(link.data(), link.size()));
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& url = *parsed;
  if (url.has_userinfo() || url.has_port() || url.has_query()) return std::nullopt;
  const std::string_view encodedPath(url.encoded_path().data(), url.encoded_path().size());
  const auto path = support::percentDecode(encodedPath);
  if (!path) return std::nullopt;
  if (!workspace.starts_with('/') || workspace == "/") return std::nullopt;

  const bool hasHost = url.has_authority() && !url.host().empty();
  if (url.has_scheme()) {
    std::string scheme(url.scheme());
    for (char& c : scheme) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (scheme != "file" || hasHost || !path->starts_with('/')) return std::nullopt;
  } else if (hasHost) {
    return std::nullopt;
  }

  std::string relative;
  if (path->starts_with('/')) {
    std::string prefix(workspace);
    if (!prefix.ends_with('/')) prefix += '/';
    if (!path->starts_with(prefix)) return std::nullopt;
    relative = path->substr(prefix.size());
  } else if (path->starts_with("./")) {
    relative = path->substr(2);
  } else {
    relative = *path;
  }
  if (!acceptsPath(relative)) return std::nullopt;
  return relative;
}

support::Json varnToJson(const Request& value, const support::JsonOptions& options) {
  return support::encodeFields(value, options);
}
void varnFromJson(const support::Json& json, Request& value, const support::JsonOptions& options) {
  support::decodeFields(json, value, options);
}
support::Json varnToJson(const Response& value, const support::JsonOptions& options) {
  return support::encodeFields(value, options);
}
void varnFromJson(const support::Json& json, Response& value, const support::JsonOptions& options) {
  support::decodeFields(json, value, options);
}

}  // namespace varn::pairing::WorkspaceFilesWire
