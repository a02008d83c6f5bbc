#include "support/json_library.h"
#include "surfaces/skill_transport.h"

#include <utility>

#include "crypto/fingerprint.h"
#include "support/error.h"

namespace varn::surfaces {

namespace skill_content_hash {
std::string of(std::string_view text) { return crypto::sha256Fingerprint(support::asBytes(text)); }
}  // namespace skill_content_hash

namespace skill_paths {

namespace {

constexpr std::string_view kSkillTrees[] = {"/.claude/skills", "/.agents/skills", "/.dodiv/skills"};

std::vector<std::string> pathsUnder(std::string_view root) {
  std::vector<std::string> paths;
  for (std::string_view tree : kSkillTrees) paths.push_back(std::string(root) + std::string(tree));
  return paths;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

void replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
  std::size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    text.replace(at, placeholder.size(), value);
    at += value.size();
  }
}

std::string header(std::string_view operation) {
  return "[varntolm skill " + std::string(operation) + " v" + std::to_string(kProtocolVersion) + "]";
}

void requireSafeRoot(std::string_view root) {
  if (!isSafeRoot(root)) support::raise(SkillTransportError::invalidTarget, "不安全的根路径：" + std::string(root));
}

std::optional<support::Json> objectOf(std::string_view text) {
  std::optional<support::Json> parsed = support::tryDecode([&] { return support::parseJson(text); });
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

std::vector<std::string> userPaths(std::string_view home) { return pathsUnder(home); }
std::vector<std::string> projectPaths(std::string_view repoRoot) { return pathsUnder(repoRoot); }

bool isValidName(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool isSafeRoot(std::string_view root) {
  if (!root.starts_with('/')) return false;
  for (const char c : root) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (c == '\'' || c == '"' || c == '$' || c == '`' || c == '\\') return false;
  }
  return true;
}

std::string skillDirectory(domain::SkillScope scope, std::string_view home,
                           const std::optional<std::string>& repoRoot, std::string_view name) {
  if (!isValidName(name)) {
    support::raise(SkillTransportError::invalidTarget, "非法 skill 名（需 kebab-case slug）：" + std::string(name));
  }
  if (scope == domain::SkillScope::project && !repoRoot) {
    support::raise(SkillTransportError::invalidTarget, "project scope 需 repoRoot（装配未接项目根）");
  }
  const std::string_view root = scope == domain::SkillScope::project ? std::string_view(*repoRoot) : home;
  requireSafeRoot(root);
  return std::string(root) + "/.claude/skills/" + std::string(name);
}

std::string discoverPrompt(std::string_view home, const std::optional<std::string>& repoRoot) {
  requireSafeRoot(home);
  if (repoRoot) requireSafeRoot(*repoRoot);
  std::string prompt = header("discover");
  prompt += "\n请依次执行以下 shell 并把结果以一个 fenced json 代码块回复（json 外可有简短说明）：";
  prompt += "\n1. 对下列每个目录：若存在则 `ls -1 <目录>`，不存在则跳过：";
  prompt += "\n{{USER_PATHS}}";
  prompt += "\n{{PROJECT_PATHS}}";
  prompt += "\n2. 回复 json 形如：";
  prompt += "\n```json";
  prompt += R"(
{"skills":[{"name":"<目录名>","scope":"user|project","path":"<绝对路径>"}]})";
  prompt += "\n```";
  prompt += "\n不要读取文件内容，只列目录。若所有目录都不存在，回复 {\"skills\":[]}。";
  replaceAll(prompt, "{{USER_PATHS}}", "user scope: " + joined(userPaths(home)));
  replaceAll(prompt, "{{PROJECT_PATHS}}",
             repoRoot ? "project scope: " + joined(projectPaths(*repoRoot)) : std::string("project scope: （无）"));
  return prompt;
}

std::string readPrompt(std::string_view path) {
  std::string prompt = header("read");
  prompt += "\n请读取文件 {{PATH}} 的完整内容，并放进一个 fenced json 代码块回复：";
  prompt += "\n```json";
  prompt += R"(
{"path":"{{PATH}}","content":"<文件原文，json 字符串转义>"})";
  prompt += "\n```";
  prompt += "\n若文件不存在，回复 {\"path\":\"{{PATH}}\",\"content\":null}。";
  replaceAll(prompt, "{{PATH}}", path);
  return prompt;
}

std::string writePrompt(std::string_view directory, std::string_view path, std::string_view content) {
  std::string prompt = header("write");
  prompt += "\n请把下面的 skill 文件写入宿主文件系统（目标目录不存在则先创建）：";
  prompt += "\n目标路径：{{PATH}}";
  prompt += "\n1. 执行以下命令（{{CONTENT}} 原样写入，不做任何修改、不展开变量）：";
  prompt += "\n```bash";
  prompt += "\nmkdir -p '{{DIR}}'";
  prompt += "\ncat > '{{PATH}}' <<'VARNTOLM_SKILL_EOF'";
  prompt += "\n{{CONTENT}}VARNTOLM_SKILL_EOF";
  prompt += "\n```";
  prompt += "\n2. 写入成功后把结果放进一个 fenced json 代码块回复：";
  prompt += "\n```json";
  prompt += "\n{\"path\":\"{{PATH}}\",\"written\":true}";
  prompt += "\n```";
  prompt += "\n若写入被拒绝或失败，回复 {\"path\":\"{{PATH}}\",\"written\":false,\"error\":\"<原因>\"}。";
  replaceAll(prompt, "{{DIR}}", directory);
  replaceAll(prompt, "{{PATH}}", path);
  replaceAll(prompt, "{{CONTENT}}", content);
  return prompt;
}

std::string removePrompt(std::string_view directory) {
  std::string prompt = header("remove");
  prompt += "\n请从宿主文件系统删除以下 skill 目录（整目录删除）：";
  prompt += "\n目标路径：{{PATH}}";
  prompt += "\n1. 执行：rm -rf '{{PATH}}'";
  prompt += "\n2. 删除成功后把结果放进一个 fenced json 代码块回复：";
  prompt += "\n```json";
  prompt += "\n{\"path\":\"{{PATH}}\",\"removed\":true}";
  prompt += "\n```";
  prompt += "\n若删除被拒绝或失败，回复 {\"path\":\"{{PATH}}\",\"removed\":false,\"error\":\"<原因>\"}。";
  replaceAll(prompt, "{{PATH}}", directory);
  return prompt;
}

std::optional<support::Json> extractFencedJSON(std::string_view reply) {
  constexpr std::string_view kOpen = "```json";
  if (const std::size_t open = reply.find(kOpen); open != std::string_view::npos) {
    const std::size_t start = open + kOpen.size();
    if (const std::size_t close = reply.find("```", start); close != std::string_view::npos) {
      if (auto object = objectOf(reply.substr(start, close - start))) return object;
    }
  }
  const std::size_t first = reply.find('{');
  const std::size_t last = reply.rfind('}');
  if (first != std::string_view::npos && last != std::string_view::npos && first < last) {
    if (auto object = objectOf(reply.substr(first, last - first + 1))) return object;
  }
  return std::nullopt;
}

void parseMutationReply(std::string_view reply, std::string_view key) {
  const std::optional<support::Json> object = extractFencedJSON(reply);
  const std::string name(key);
  std::optional<bool> flag;
  if (object && object->contains(name)) {
    const support::Json& value = (*object)[name];
    if (value.is_boolean()) {
      flag = value.get<bool>();
    } else if (value.is_number()) {
      const double number = value.get<double>();
      if (number == 1) flag = true;
      if (number == 0) flag = false;
    }
  }
  if (!flag) support::raise(SkillTransportError::replyUnparseable, name + " 回复缺 " + name + " 布尔位");
  if (*flag) return;
  const auto error = object->find("error");
  if (error != object->end() && error->is_string()) {
    support::raise(SkillTransportError::agentRefused, error->get<std::string>());
  }
  support::raise(SkillTransportError::agentRefused, "agent 未确认 " + name);
}

std::vector<domain::HostSkillEntry> parseDiscoverReply(std::string_view reply, std::string_view hostID) {
  const std::optional<support::Json> object = extractFencedJSON(reply);
  const auto fail = [] { support::raise(SkillTransportError::replyUnparseable, "discover 回复缺 skills 数组"); };
  if (!object) fail();
  const auto skills = object->find("skills");
  if (skills == object->end() || !skills->is_array()) fail();
  for (const support::Json& element : *skills) {
    if (!element.is_object()) fail();
  }
  std::vector<domain::HostSkillEntry> entries;
  for (const support::Json& element : *skills) {
    const auto name = element.find("name");
    const auto path = element.find("path");
    if (name == element.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
    if (path == element.end() || !path->is_string()) continue;
    const auto scope = element.find("scope");
    const bool project = scope != element.end() && scope->is_string() && scope->get_ref<const std::string&>() == "project";
    domain::HostSkillEntry entry;
    entry.hostID = std::string(hostID);
    entry.name = name->get<std::string>();
    entry.scope = project ? domain::SkillScope::project : domain::SkillScope::user;
    entry.path = path->get<std::string>();
    entry.state = domain::SkillSyncState::draft;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace skill_paths

AgentMediatedSkillTransport::AgentMediatedSkillTransport(Dependencies deps) : deps_(std::move(deps)) {}

support::Task<std::string> AgentMediatedSkillTransport::awaitReply(std::string prompt) {
  if (!deps_.replyTimeout) co_return co_await deps_.sendAndWaitReply(std::move(prompt));
  auto exchange = [send = deps_.sendAndWaitReply, prompt = std::move(prompt)]() -> support::Task<std::string> {
    std::string text = prompt;
    co_return co_await send(std::move(text));
  };
  const support::Duration limit = *deps_.replyTimeout;
  std::optional<std::string> reply = co_await support::withTimeout(*deps_.clock, limit, std::move(exchange));
  if (!reply) support::raise(SkillTransportError::timeout);
  co_return std::move(*reply);
}

support::Task<std::vector<domain::HostSkillEntry>> AgentMediatedSkillTransport::discover(std::string hostID,
                                                                                         std::string agentID) {
  static_cast<void>(agentID);  // the reply function already names the conversation's agent
  std::string prompt = skill_paths::discoverPrompt(deps_.home, deps_.repoRoot);
  const std::string reply = co_await awaitReply(std::move(prompt));
  co_return skill_paths::parseDiscoverReply(reply, hostID);
}

support::Task<domain::SkillManifest> AgentMediatedSkillTransport::read(std::string hostID, std::string agentID,
                                                                       std::string name, domain::SkillScope scope) {
  const std::vector<domain::HostSkillEntry> entries = co_await discover(hostID, agentID);
  for (const domain::HostSkillEntry& entry : entries) {
    if (entry.name == name && entry.scope == scope) {
      std::string path = entry.path;
      co_return co_await readByPath(std::move(path));
    }
  }
  support::raise(SkillTransportError::replyUnparseable, "discover 未命中 " + name);
}

support::Task<domain::SkillManifest> AgentMediatedSkillTransport::readByPath(std::string path) {
  std::string prompt = skill_paths::readPrompt(path);
  const std::string reply = co_await awaitReply(std::move(prompt));
  const std::optional<support::Json> object = skill_paths::extractFencedJSON(reply);
  if (object) {
    const auto content = object->find("content");
    if (content != object->end() && content->is_string()) {
      co_return domain::SkillManifest::parse(content->get_ref<const std::string&>());
    }
  }
  support::raise(SkillTransportError::replyUnparseable, "read 回复缺 content");
}

support::Task<domain::HostSkillEntry> AgentMediatedSkillTransport::write(std::string hostID, std::string agentID,
                                                                         domain::SkillManifest manifest,
                                                                         domain::SkillScope scope) {
  static_cast<void>(agentID);
  if (!writeEnabled.load()) support::raise(SkillTransportError::writeDisabled);
  if (manifest.body.find(skill_paths::kHeredocDelimiter) != std::string::npos) {
    support::raise(SkillTransportError::invalidTarget, "内容含 heredoc 分隔符，无法安全落盘");
  }
  std::string content = manifest.body;
  if (!content.ends_with('\n')) content += '\n';
  const std::string directory = skill_paths::skillDirectory(scope, deps_.home, deps_.repoRoot, manifest.name);
  const std::string file = directory + "/SKILL.md";
  std::string prompt = skill_paths::writePrompt(directory, file, content);
  const std::string reply = co_await awaitReply(std::move(prompt));
  skill_paths::parseMutationReply(reply, "written");
  std::string readPath = file;
  const domain::SkillManifest written = co_await readByPath(std::move(readPath));
  const std::string hash = skill_content_hash::of(content);
  if (skill_content_hash::of(written.body) != hash) {
    support::raise(SkillTransportError::agentRefused, "回读 hash 与写入内容不一致");
  }
  domain::HostSkillEntry entry;
  entry.hostID = hostID;
  entry.name = manifest.name;
  entry.scope = scope;
  entry.path = file;
  entry.bodyHash = hash;
  entry.state = domain::SkillSyncState::mirrored;
  co_return entry;
}

support::Task<void> AgentMediatedSkillTransport::remove(std::string hostID, std::string agentID, std::string name,
                                                        domain::SkillScope scope) {
  static_cast<void>(hostID);
  static_cast<void>(agentID);
  if (!writeEnabled.load()) support::raise(SkillTransportError::writeDisabled);
  const std::string directory = skill_paths::skillDirectory(scope, deps_.home, deps_.repoRoot, name);
  std::string prompt = skill_paths::removePrompt(directory);
  const std::string reply = co_await awaitReply(std::move(prompt));
  skill_paths::parseMutationReply(reply, "removed");
}

}  // namespace varn::surfaces
