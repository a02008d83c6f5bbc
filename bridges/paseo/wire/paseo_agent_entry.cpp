#include "bridges/paseo/wire/paseo_agent_entry.h"
#include "support/json_library.h"

#include <set>

#include "bridges/paseo/wire/paseo_catalog.h"
#include "support/error.h"
#include "support/text.h"

namespace varn::paseo {

using domain::PermissionQuestion;

bool operator==(const PaseoComposerConfiguration& a, const PaseoComposerConfiguration& b) = default;
bool operator==(const PaseoProjectInfo& a, const PaseoProjectInfo& b) = default;
bool operator==(const PaseoModeDefinition& a, const PaseoModeDefinition& b) = default;
bool operator==(const PaseoPermissionAction& a, const PaseoPermissionAction& b) = default;
bool operator==(const PaseoPermissionRequest& a, const PaseoPermissionRequest& b) = default;
bool operator==(const PaseoAgentEntry& a, const PaseoAgentEntry& b) = default;

namespace {

using OptionalText = std::optional<std::string>;

// The merge of an agent's own keys (`field`) and its runtime object
// (`runtime`): the runtime's provider wins; when both name a provider and
// they differ, model and thinking option come from the runtime alone; a
// runtime model that differs from the agent's own withholds the agent's
// effective thinking option.
template <class Field, class Runtime>
PaseoComposerConfiguration mergeComposer(const Field& field, const Runtime& runtime) {
  PaseoComposerConfiguration out;
  const OptionalText runtimeProvider = runtime("provider");
  const OptionalText fieldProvider = field("provider");
  out.provider = runtimeProvider ? runtimeProvider : fieldProvider;
  if (runtimeProvider && fieldProvider && *runtimeProvider != *fieldProvider) {
    out.model = runtime("model");
    out.thinkingOptionID = runtime("thinkingOptionId");
    return out;
  }
  const OptionalText runtimeModel = runtime("model");
  const OptionalText fieldModel = field("model");
  out.model = runtimeModel ? runtimeModel : fieldModel;
  out.thinkingOptionID = runtime("thinkingOptionId");
  if (!out.thinkingOptionID && !(runtimeModel && fieldModel && *runtimeModel != *fieldModel)) {
    out.thinkingOptionID = field("effectiveThinkingOptionId");
  }
  return out;
}

OptionalText plainString(const support::Json* object, std::string_view key) {
  if (!object || !object->is_object()) return std::nullopt;
  const auto found = object->find(key);
  if (found == object->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// All or nothing: the questions of a Dodiv user-input request.
std::optional<std::vector<PermissionQuestion>> dodivQuestions(const PaseoRawJSON::Array* records) {
  if (!records || records->empty()) return std::nullopt;
  std::vector<PermissionQuestion> out;
  std::set<std::string> ids;
  std::set<std::string> headers;
  for (const PaseoRawJSON& record : *records) {
    const PaseoJsonObject* question = record.objectValue();
    if (!question) return std::nullopt;
    const std::string* id = json::string(*question, "id");
    const std::string* header = json::string(*question, "header");
    const std::string* prompt = json::string(*question, "question");
    const PaseoRawJSON::Array* options = json::array(*question, "options");
    if (!id || id->empty() || !ids.insert(*id).second) return std::nullopt;
    if (!header || header->empty() || !headers.insert(*header).second) return std::nullopt;
    if (!prompt || prompt->empty() || !options) return std::nullopt;
    if (const PaseoRawJSON* secret = json::member(*question, "isSecret")) {
      if (secret->boolValue() != false) return std::nullopt;
    }
    PermissionQuestion item;
    item.id = *id;
    item.header = *header;
    item.prompt = *prompt;
    std::set<std::string> labels;
    for (const PaseoRawJSON& element : *options) {
      const PaseoJsonObject* option = element.objectValue();
      const std::string* label = option ? json::string(*option, "label") : nullptr;
      if (!label || label->empty() || !labels.insert(*label).second) return std::nullopt;
      item.options.push_back({*label, json::optionalString(*option, "description")});
    }
    item.allowsCustomAnswer = json::boolean(*question, "isOther").value_or(false);
    item.allowsMultipleSelections = json::boolean(*question, "multiSelect").value_or(false);
    if (item.options.empty() && !item.allowsCustomAnswer) return std::nullopt;
    out.push_back(std::move(item));
  }
  return out;
}

bool hasContent(const std::string& text) { return !support::trimWhitespaceAndNewlines(text).empty(); }

}  // namespace

PaseoComposerConfiguration PaseoComposerConfiguration::read(const PaseoJsonObject& agent) {
  const PaseoJsonObject* runtime = json::object(agent, "runtimeInfo");
  return mergeComposer([&](std::string_view key) { return json::optionalString(agent, key); },
                       [&](std::string_view key) -> OptionalText {
                         return runtime ? json::optionalString(*runtime, key) : std::nullopt;
                       });
}

PaseoComposerConfiguration PaseoComposerConfiguration::readPlain(const support::Json& agent) {
  const support::Json* runtime = nullptr;
  if (agent.is_object()) {
    const auto found = agent.find("runtimeInfo");
    if (found != agent.end() && found->is_object()) runtime = &*found;
  }
  return mergeComposer([&](std::string_view key) { return plainString(&agent, key); },
                       [&](std::string_view key) { return plainString(runtime, key); });
}

PaseoProjectInfo PaseoProjectInfo::read(const PaseoJsonObject& project) {
  PaseoProjectInfo out;
  out.projectKey = json::stringOr(project, "projectKey", "");
  if (const std::string* name = json::string(project, "projectName")) {
    out.projectName = *name;
  } else {
    out.projectName = json::stringOr(project, "workspaceName", "");
  }
  if (const PaseoJsonObject* checkout = json::object(project, "checkout")) {
    out.checkoutCWD = json::optionalString(*checkout, "cwd");
    if (const auto owned = json::boolean(*checkout, "isPaseoOwnedWorktree")) {
      out.rootDirectory = *owned ? json::optionalString(*checkout, "mainRepoRoot") : out.checkoutCWD;
    }
  }
  return out;
}

PaseoPermissionRequest PaseoPermissionRequest::read(const PaseoJsonObject& request) {
  PaseoPermissionRequest out;
  out.id = json::stringOr(request, "id", "");
  out.name = json::stringOr(request, "name", "");
  out.kind = json::stringOr(request, "kind", "other");
  out.title = json::optionalString(request, "title");

  const std::string* provider = json::string(request, "provider");
  const bool dodiv = provider && *provider == "dodiv";
  const PaseoJsonObject* input = json::object(request, "input");
  if (out.kind == "question" && (out.name == "request_user_input" || out.name == "request_user_input_async") &&
      dodiv) {
    if (auto questions = dodivQuestions(input ? json::array(*input, "questions") : nullptr)) {
      out.questions = std::move(questions);
      out.questionSkip = out.name == "request_user_input_async" ? domain::PermissionQuestionSkip::request
                                                                 : domain::PermissionQuestionSkip::question;
    }
  }

  const PaseoJsonObject* detail = json::object(request, "detail");
  const std::string* detailType = detail ? json::string(*detail, "type") : nullptr;
  if (out.kind == "tool" && detailType && *detailType == "shell") {
    const std::string* command = json::string(*detail, "command");
    if (command && hasContent(*command)) out.commandPreview = *command;
  }
  const std::string* detailText = detail ? json::string(*detail, "text") : nullptr;
  const std::string* plan = input ? json::string(*input, "plan") : nullptr;
  if (detailType && (*detailType == "plain_text" || *detailType == "plan") && detailText) {
    out.detail = *detailText;
  } else if (!(detailType && (*detailType == "plain_text" || *detailType == "plan")) && out.kind == "plan" &&
             out.name == "DodivPlanApproval" && dodiv && plan && hasContent(*plan)) {
    out.detail = *plan;
  } else if (const std::string* description = json::string(request, "description")) {
    out.detail = *description;
  } else {
    out.detail = out.commandPreview;
  }

  if (const PaseoRawJSON::Array* actions = json::array(request, "actions")) {
    for (const PaseoRawJSON& element : *actions) {
      const PaseoJsonObject* action = element.objectValue();
      const std::string* id = action ? json::string(*action, "id") : nullptr;
      const std::string* label = action ? json::string(*action, "label") : nullptr;
      if (!id || !label) continue;
      out.actions.push_back({*id, *label, json::stringOr(*action, "behavior", "allow")});
    }
  }
  return out;
}

std::optional<support::Date> parsePaseoTimestamp(std::string_view text) {
  // "yyyy-MM-ddTHH:mm:ss" is 19 characters; the fraction must follow it.
  if (text.size() < 22 || text[10] != 'T' || text[19] != '.') return std::nullopt;
  return support::parseIso8601(text, true);
}

PaseoAgentEntry PaseoAgentEntry::read(const PaseoJsonObject& agent) {
  PaseoAgentEntry out;
  out.id = json::stringOr(agent, "id", "");
  out.title = json::optionalString(agent, "title");
  out.cwd = json::optionalString(agent, "cwd");
  if (const PaseoJsonObject* runtime = json::object(agent, "runtimeInfo")) {
    out.runtimeModelID = json::optionalString(*runtime, "model");
    out.currentThinkingOptionID = json::optionalString(*runtime, "thinkingOptionId");
    out.runtimeProvider = json::optionalString(*runtime, "provider");
  }
  out.composerConfiguration = PaseoComposerConfiguration::read(agent);

  const std::string* status = json::string(agent, "status");
  out.status = status ? *status : std::string("unknown");
  const PaseoRawJSON* activeTurn = json::member(agent, "activeTurn");
  out.reportsNoActiveTurn = activeTurn && activeTurn->isNull();
  out.idleForConfiguration = status && *status == "idle" && (!activeTurn || activeTurn->isNull());
  if (const PaseoJsonObject* turn = activeTurn ? activeTurn->objectValue() : nullptr) {
    out.activeTurnID = json::optionalString(*turn, "turnId");
    if (const std::string* started = json::string(*turn, "startedAt")) out.activeTurnStartedAt = parsePaseoTimestamp(*started);
  }
  if (const std::string* updated = json::string(agent, "updatedAt")) out.updatedAt = parsePaseoTimestamp(*updated);
  out.requiresAttention = json::boolean(agent, "requiresAttention").value_or(false);
  out.attentionReason = json::optionalString(agent, "attentionReason");
  if (const PaseoRawJSON::Array* pending = json::array(agent, "pendingPermissions")) {
    for (const PaseoRawJSON& element : *pending) {
      if (const PaseoJsonObject* request = element.objectValue()) {
        out.pendingPermissions.push_back(PaseoPermissionRequest::read(*request));
      }
    }
  }
  if (const PaseoJsonObject* project = json::object(agent, "project")) out.project = PaseoProjectInfo::read(*project);
  out.runtimeModeID = json::optionalString(agent, "currentModeId");
  if (const PaseoRawJSON::Array* modes = json::array(agent, "availableModes")) {
    for (const PaseoRawJSON& element : *modes) {
      const PaseoJsonObject* mode = element.objectValue();
      const std::string* id = mode ? json::string(*mode, "id") : nullptr;
      const std::string* label = mode ? json::string(*mode, "label") : nullptr;
      if (!id || id->empty() || !label || label->empty()) continue;
      out.modes.push_back({*id, *label, json::optionalString(*mode, "description"),
                           json::optionalString(*mode, "colorTier"),
                           json::boolean(*mode, "isUnattended").value_or(false)});
    }
  }
  out.defaultModeID = json::optionalString(agent, "defaultModeId");

  if (out.runtimeModelID) {
    if (const PaseoRawJSON* features = json::member(agent, "features")) {
      const support::Json plain = features->plainValue();
      bool objects = plain.is_array();
      for (const support::Json& feature : plain) {
        if (!objects) break;
        objects = feature.is_object();
      }
      if (objects) {
        try {
          if (const auto tiers = PaseoCatalog::serviceTiers(plain)) {
            out.serviceTier = domain::PaseoServiceTierWire::Binding{*out.runtimeModelID, tiers->current, tiers->options};
          }
        } catch (const support::Error&) {
          // a malformed tier feature leaves the binding absent
        }
      }
    }
  }
  return out;
}

}  // namespace varn::paseo
