/*
 * Turns the daemon's agent objects into typed records. PaseoAgentEntry::read is the top of the
 * path: it hands the whole object to the composer merge, each pending permission to
 * PaseoPermissionRequest::read and the project to PaseoProjectInfo::read, and asks PaseoCatalog
 * for the service tier. Lists follow two policies: actions, modes and pending permissions drop an
 * unusable element and keep the rest, while one unusable user-input question discards the whole
 * set. The readers share no state and can be called separately.
 */
#include "bridges/paseo/wire/paseo_agent_entry.h"
#include "support/json_library.h"

#include <set>

#include "bridges/paseo/wire/paseo_catalog.h"
#include "support/error.h"
#include "support/text.h"

namespace varn::paseo {

using domain::PermissionQuestion;

// These defaulted comparisons go member by member, so a field added to a record joins its equality
// without a change here, provided its type has an == of its own.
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
  // With runtime provider "a" and own provider "b", an own model "m1" belongs to "b" and must not
  // be paired with "a". The model therefore stays absent when the runtime names none.
  if (runtimeProvider && fieldProvider && *runtimeProvider != *fieldProvider) {
    out.model = runtime("model");
    out.thinkingOptionID = runtime("thinkingOptionId");
    return out;
  }
  const OptionalText runtimeModel = runtime("model");
  const OptionalText fieldModel = field("model");
  out.model = runtimeModel ? runtimeModel : fieldModel;
  out.thinkingOptionID = runtime("thinkingOptionId");
  // The agent's option is used only if it can belong to the chosen model. Runtime model "m2"
  // against own "m1" leaves the option absent; when either side names no model, or both name the
  // same one, the agent's effective option fills the gap.
  if (!out.thinkingOptionID && !(runtimeModel && fieldModel && *runtimeModel != *fieldModel)) {
    out.thinkingOptionID = field("effectiveThinkingOptionId");
  }
  return out;
}

OptionalText plainString(const support::Json* object, std::string_view key) {
  // A null pointer stands for a missing runtime object, so the merge can ask for its keys without
  // checking first.
  if (!object || !object->is_object()) return std::nullopt;
  const auto found = object->find(key);
  if (found == object->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// All or nothing: the questions of a Dodiv user-input request.
std::optional<std::vector<PermissionQuestion>> dodivQuestions(const PaseoRawJSON::Array* records) {
  // An empty list is refused as well, so a returned vector holds at least one question.
  if (!records || records->empty()) return std::nullopt;
  std::vector<PermissionQuestion> out;
  std::set<std::string> ids;
  std::set<std::string> headers;
  for (const PaseoRawJSON& record : *records) {
    const PaseoJsonObject* question = record.objectValue();
    if (!question) return std::nullopt;
    const std::string* id = PaseoRawJSON::stringAt(*question, "id");
    const std::string* header = PaseoRawJSON::stringAt(*question, "header");
    const std::string* prompt = PaseoRawJSON::stringAt(*question, "question");
    const PaseoRawJSON::Array* options = PaseoRawJSON::arrayAt(*question, "options");
    // The insert doubles as the duplicate check: a second question with id "q1" yields false and
    // refuses the set. Headers are held to the same rule, each in its own set.
    if (!id || id->empty() || !ids.insert(*id).second) return std::nullopt;
    if (!header || header->empty() || !headers.insert(*header).second) return std::nullopt;
    if (!prompt || prompt->empty() || !options) return std::nullopt;
    // A missing key passes, but a question marked secret refuses the whole set, so the caller
    // never gets a part of the questions.
    if (const PaseoRawJSON* secret = PaseoRawJSON::memberAt(*question, "isSecret")) {
      if (secret->boolValue() != false) return std::nullopt;
    }
    PermissionQuestion item;
    item.id = *id;
    item.header = *header;
    item.prompt = *prompt;
    std::set<std::string> labels;
    for (const PaseoRawJSON& element : *options) {
      const PaseoJsonObject* option = element.objectValue();
      const std::string* label = option ? PaseoRawJSON::stringAt(*option, "label") : nullptr;
      // Labels need to be unique only within one question, since the set is created anew for each;
      // two questions may both offer "Yes".
      if (!label || label->empty() || !labels.insert(*label).second) return std::nullopt;
      item.options.push_back({*label, PaseoRawJSON::optionalStringAt(*option, "description")});
    }
    item.allowsCustomAnswer = PaseoRawJSON::boolAt(*question, "isOther").value_or(false);
    item.allowsMultipleSelections = PaseoRawJSON::boolAt(*question, "multiSelect").value_or(false);
    // An empty options array is accepted only with a custom answer allowed; otherwise the question
    // could not be answered at all.
    if (item.options.empty() && !item.allowsCustomAnswer) return std::nullopt;
    out.push_back(std::move(item));
  }
  return out;
}

// Only the test ignores whitespace; callers store the original text untrimmed.
bool hasContent(const std::string& text) { return !support::trimWhitespaceAndNewlines(text).empty(); }

}  // namespace

PaseoComposerConfiguration PaseoComposerConfiguration::read(const PaseoJsonObject& agent) {
  const PaseoJsonObject* runtime = PaseoRawJSON::objectAt(agent, "runtimeInfo");
  // Both readers pass the merge a pair of lookups, so raw and plain agents follow the same
  // precedence. Without a runtime object every runtime lookup is absent and the agent's own keys
  // decide.
  return mergeComposer([&](std::string_view key) { return PaseoRawJSON::optionalStringAt(agent, key); },
                       [&](std::string_view key) -> OptionalText {
                         return runtime ? PaseoRawJSON::optionalStringAt(*runtime, key) : std::nullopt;
                       });
}

PaseoComposerConfiguration PaseoComposerConfiguration::readPlain(const support::Json& agent) {
  const support::Json* runtime = nullptr;
  if (agent.is_object()) {
    const auto found = agent.find("runtimeInfo");
    // The pointer refers into `agent` and is used only during this call. If `agent` is not an
    // object it stays null, and the result has no values.
    if (found != agent.end() && found->is_object()) runtime = &*found;
  }
  return mergeComposer([&](std::string_view key) { return plainString(&agent, key); },
                       [&](std::string_view key) { return plainString(runtime, key); });
}

PaseoProjectInfo PaseoProjectInfo::read(const PaseoJsonObject& project) {
  PaseoProjectInfo out;
  out.projectKey = PaseoRawJSON::stringAtOr(project, "projectKey", "");
  // The workspace name is a fallback for a missing or non-string project name only; an empty
  // project name is kept as it is.
  if (const std::string* name = PaseoRawJSON::stringAt(project, "projectName")) {
    out.projectName = *name;
  } else {
    out.projectName = PaseoRawJSON::stringAtOr(project, "workspaceName", "");
  }
  if (const PaseoJsonObject* checkout = PaseoRawJSON::objectAt(project, "checkout")) {
    out.checkoutCWD = PaseoRawJSON::optionalStringAt(*checkout, "cwd");
    if (const auto owned = PaseoRawJSON::boolAt(*checkout, "isPaseoOwnedWorktree")) {
      // An owned worktree is rooted at its main repository: with cwd "/w/x" and mainRepoRoot "/r",
      // the root is "/r". When the flag is false the root is the cwd, and when the flag is missing
      // the root stays absent.
      out.rootDirectory = *owned ? PaseoRawJSON::optionalStringAt(*checkout, "mainRepoRoot") : out.checkoutCWD;
    }
  }
  return out;
}

PaseoPermissionRequest PaseoPermissionRequest::read(const PaseoJsonObject& request) {
  PaseoPermissionRequest out;
  out.id = PaseoRawJSON::stringAtOr(request, "id", "");
  out.name = PaseoRawJSON::stringAtOr(request, "name", "");
  out.kind = PaseoRawJSON::stringAtOr(request, "kind", "other");
  out.title = PaseoRawJSON::optionalStringAt(request, "title");

  const std::string* provider = PaseoRawJSON::stringAt(request, "provider");
  const bool dodiv = provider && *provider == "dodiv";
  const PaseoJsonObject* input = PaseoRawJSON::objectAt(request, "input");
  if (out.kind == "question" && (out.name == "request_user_input" || out.name == "request_user_input_async") &&
      dodiv) {
    // Questions and skip are set together or not at all. If the set is refused, the request is
    // still returned with its other fields, just without questions.
    if (auto questions = dodivQuestions(input ? PaseoRawJSON::arrayAt(*input, "questions") : nullptr)) {
      out.questions = std::move(questions);
      out.questionSkip = out.name == "request_user_input_async" ? domain::PermissionQuestionSkip::request
                                                                 : domain::PermissionQuestionSkip::question;
    }
  }

  const PaseoJsonObject* detail = PaseoRawJSON::objectAt(request, "detail");
  const std::string* detailType = detail ? PaseoRawJSON::stringAt(*detail, "type") : nullptr;
  if (out.kind == "tool" && detailType && *detailType == "shell") {
    const std::string* command = PaseoRawJSON::stringAt(*detail, "command");
    // This must be settled before the detail below, whose last fallback reads it.
    if (command && hasContent(*command)) out.commandPreview = *command;
  }
  const std::string* detailText = detail ? PaseoRawJSON::stringAt(*detail, "text") : nullptr;
  const std::string* plan = input ? PaseoRawJSON::stringAt(*input, "plan") : nullptr;
  // The detail's own text wins, even when empty. A detail typed "plain_text" or "plan" but lacking
  // text does not fall back to the input's plan; it goes on to the description, then to the
  // command preview, which may itself be absent.
  if (detailType && (*detailType == "plain_text" || *detailType == "plan") && detailText) {
    out.detail = *detailText;
  } else if (!(detailType && (*detailType == "plain_text" || *detailType == "plan")) && out.kind == "plan" &&
             out.name == "DodivPlanApproval" && dodiv && plan && hasContent(*plan)) {
    out.detail = *plan;
  } else if (const std::string* description = PaseoRawJSON::stringAt(request, "description")) {
    out.detail = *description;
  } else {
    out.detail = out.commandPreview;
  }

  if (const PaseoRawJSON::Array* actions = PaseoRawJSON::arrayAt(request, "actions")) {
    for (const PaseoRawJSON& element : *actions) {
      const PaseoJsonObject* action = element.objectValue();
      const std::string* id = action ? PaseoRawJSON::stringAt(*action, "id") : nullptr;
      const std::string* label = action ? PaseoRawJSON::stringAt(*action, "label") : nullptr;
      // Only a missing or non-string id or label drops an action; empty strings pass here, unlike
      // in the agent's modes.
      if (!id || !label) continue;
      out.actions.push_back({*id, *label, PaseoRawJSON::stringAtOr(*action, "behavior", "allow")});
    }
  }
  return out;
}

std::optional<support::Date> parsePaseoTimestamp(std::string_view text) {
  // "yyyy-MM-ddTHH:mm:ss" is 19 characters; the fraction must follow it.
  if (text.size() < 22 || text[10] != 'T' || text[19] != '.') return std::nullopt;
  // The shortest text to get here has 22 characters: the 19, a dot, one digit and "Z". Testing the
  // size first also keeps the two index reads above in range.
  return support::parseIso8601(text, true);
}

PaseoAgentEntry PaseoAgentEntry::read(const PaseoJsonObject& agent) {
  PaseoAgentEntry out;
  out.id = PaseoRawJSON::stringAtOr(agent, "id", "");
  out.title = PaseoRawJSON::optionalStringAt(agent, "title");
  out.cwd = PaseoRawJSON::optionalStringAt(agent, "cwd");
  if (const PaseoJsonObject* runtime = PaseoRawJSON::objectAt(agent, "runtimeInfo")) {
    // These three hold what the runtime reported, unmerged. If only the agent's own keys name
    // model "m1", runtimeModelID stays absent while the composer configuration carries "m1".
    out.runtimeModelID = PaseoRawJSON::optionalStringAt(*runtime, "model");
    out.currentThinkingOptionID = PaseoRawJSON::optionalStringAt(*runtime, "thinkingOptionId");
    out.runtimeProvider = PaseoRawJSON::optionalStringAt(*runtime, "provider");
  }
  out.composerConfiguration = PaseoComposerConfiguration::read(agent);

  const std::string* status = PaseoRawJSON::stringAt(agent, "status");
  out.status = status ? *status : std::string("unknown");
  const PaseoRawJSON* activeTurn = PaseoRawJSON::memberAt(agent, "activeTurn");
  // Only an explicit null counts as a report; a missing key leaves this false, so the two cases
  // can be told apart.
  out.reportsNoActiveTurn = activeTurn && activeTurn->isNull();
  // Here a missing key is as good as null. Status "idle" with any other activeTurn value, even one
  // that is not an object, is not idle.
  out.idleForConfiguration = status && *status == "idle" && (!activeTurn || activeTurn->isNull());
  if (const PaseoJsonObject* turn = activeTurn ? activeTurn->objectValue() : nullptr) {
    out.activeTurnID = PaseoRawJSON::optionalStringAt(*turn, "turnId");
    if (const std::string* started = PaseoRawJSON::stringAt(*turn, "startedAt")) {
      // An unreadable start time leaves only the time absent; the turn id read above is kept.
      out.activeTurnStartedAt = parsePaseoTimestamp(*started);
    }
  }
  if (const std::string* updated = PaseoRawJSON::stringAt(agent, "updatedAt")) {
    out.updatedAt = parsePaseoTimestamp(*updated);
  }
  out.requiresAttention = PaseoRawJSON::boolAt(agent, "requiresAttention").value_or(false);
  out.attentionReason = PaseoRawJSON::optionalStringAt(agent, "attentionReason");
  if (const PaseoRawJSON::Array* pending = PaseoRawJSON::arrayAt(agent, "pendingPermissions")) {
    for (const PaseoRawJSON& element : *pending) {
      if (const PaseoJsonObject* request = element.objectValue()) {
        out.pendingPermissions.push_back(PaseoPermissionRequest::read(*request));
      }
    }
  }
  if (const PaseoJsonObject* project = PaseoRawJSON::objectAt(agent, "project")) {
    out.project = PaseoProjectInfo::read(*project);
  }
  out.runtimeModeID = PaseoRawJSON::optionalStringAt(agent, "currentModeId");
  if (const PaseoRawJSON::Array* modes = PaseoRawJSON::arrayAt(agent, "availableModes")) {
    for (const PaseoRawJSON& element : *modes) {
      const PaseoJsonObject* mode = element.objectValue();
      const std::string* id = mode ? PaseoRawJSON::stringAt(*mode, "id") : nullptr;
      const std::string* label = mode ? PaseoRawJSON::stringAt(*mode, "label") : nullptr;
      // This check upholds the promise that a mode's id and label are never empty; a mode that
      // fails it is left out and the rest keep their order.
      if (!id || id->empty() || !label || label->empty()) continue;
      out.modes.push_back({*id, *label, PaseoRawJSON::optionalStringAt(*mode, "description"),
                           PaseoRawJSON::optionalStringAt(*mode, "colorTier"),
                           PaseoRawJSON::boolAt(*mode, "isUnattended").value_or(false)});
    }
  }
  out.defaultModeID = PaseoRawJSON::optionalStringAt(agent, "defaultModeId");

  // The binding ties the tiers to the model the runtime reported, so without one there is nothing
  // to bind to, even if the composer configuration has a model.
  if (out.runtimeModelID) {
    if (const PaseoRawJSON* features = PaseoRawJSON::memberAt(agent, "features")) {
      const support::Json plain = features->plainValue();
      // Tiers are read only from an array made up of objects. One element of another kind, as in
      // [{}, 3], skips the step, while an empty array goes through.
      bool objects = plain.is_array();
      for (const support::Json& feature : plain) {
        if (!objects) break;
        objects = feature.is_object();
      }
      if (objects) {
        try {
          // A support::Error thrown here must not escape, or one bad feature would cost the caller
          // the whole agent record.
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
