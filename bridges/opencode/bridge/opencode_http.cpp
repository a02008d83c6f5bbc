/*
 * Builds the URLs, query strings and JSON bodies of the bridge's requests and writes its error log
 * lines. The builders keep no state; the one shared object is the logger, created on first use.
 */
#include "bridges/opencode/bridge/opencode_http.h"
#include "support/json_library.h"

#include "observability/logger.h"
#include "support/url.h"

namespace varn::opencode {

namespace {

using support::Json;

const observability::Logger& bridgeLog() {
  static const observability::Logger log{"opencode-bridge"};
  return log;
}

}  // namespace

// `path` must come without a leading slash, since one is added here whatever it holds: "base//"
// and "global/health" give "base/global/health".
std::string joinURL(std::string_view baseURL, std::string_view path) {
  std::string url(baseURL);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/";
  url += path;
  return url;
}

std::string pathSegment(std::string_view segment) { return support::percentEncode(segment); }

std::string cursorQuery(std::string_view cursor) { return "?cursor=" + support::percentEncode(cursor); }

std::string directoryQuery(std::string_view directory) { return "?directory=" + support::percentEncode(directory); }

std::string promptBodyV1(const std::optional<std::string>& agent, const std::string& text) {
  Json body = Json::object();
  // Without an agent the key is left out rather than sent as null.
  if (agent) body["agent"] = *agent;
  body["parts"] = Json::array({Json{{"type", "text"}, {"text", text}}});
  return support::writeJson(body);
}

std::string promptBodyV2(const std::optional<std::string>& agent, const std::string& text) {
  Json body = Json::object();
  if (agent) body["agent"] = *agent;
  body["text"] = text;
  return support::writeJson(body);
}

// The dialects name the same answer differently: "once" becomes {"decision":"once"} in v2 and
// {"response":"once"} in v1.
std::string replyBody(bool v2, const std::string& reply) {
  Json body = Json::object();
  body[v2 ? "decision" : "response"] = reply;
  return support::writeJson(body);
}

std::string createBody(bool v2, const std::string& title, const std::optional<std::string>& agent,
                       const std::string& directory) {
  Json body = Json::object();
  body["title"] = title;
  if (agent) body["agent"] = *agent;
  // Only v2 carries the directory in the body; for v1 the argument is ignored here.
  if (v2) body["location"] = Json{{"directory", directory}};
  return support::writeJson(body);
}

void logBridgeError(std::string_view message) { bridgeLog().error(message); }

void logBridgeError(std::string_view message, std::string_view field, std::string value) {
  bridgeLog().error(message, std::nullopt, {{std::string(field), observability::public_(std::move(value))}});
}

}  // namespace varn::opencode
