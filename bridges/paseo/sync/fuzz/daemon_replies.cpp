/*
 * Takes one fuzz input, picks a reader by its first byte and checks what that reader makes of the
 * reply. Each check function calls the reader, returns quietly when it refuses, and otherwise
 * looks the same facts up in the raw JSON with stringAt and objectAt, so the reader is not
 * measured by its own helpers. A mismatch goes through `require`, while answerOf separates the
 * expected refusal from other errors. The check functions share no state, so each input stands
 * alone.
 */
#include "bridges/paseo/sync/fuzz/daemon_replies.h"
#include "support/json_library.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridges/paseo/sync/fuzz/creation_records.h"
#include "bridges/paseo/sync/paseo_thread_creation.h"
#include "bridges/paseo/sync/paseo_workspace_files.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "support/error.h"
#include "support/tests/fuzz_property.h"

namespace varn::paseo::fuzzing {

namespace {

using support::Json;
using support::testing::require;

// The string at `key` of `object`, when `object` is an object holding one.
const std::string* stringAt(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// Null covers a parent that is no object, a missing key and a value of another type. The pointer
// borrows from `object`, which must outlive it.
const Json* objectAt(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found != object.end() && found->is_object() ? &*found : nullptr;
}

// What `read` answers, or none when it refuses with a `Failure`; any other
// error is let through as a fault.
template <class Failure, class Read>
auto answerOf(Read&& read) -> std::optional<decltype(read())> {
  try {
    return read();
  } catch (const support::Error& e) {
    // Only support::Error is examined here: one that carries no Failure becomes a logic_error, and
    // exceptions of other types pass through unchanged.
    if (!e.as<Failure>()) throw std::logic_error(std::string("a refusal of another kind: ") + e.what());
    return std::nullopt;
  }
}

// The reply is read for host "h1" and request "r1", so every part of an accepted answer can be
// traced either to these constants or to the reply.
void createReply(const Json& reply) {
  PaseoThreadCreation::Configuration configuration;
  configuration.hostID = "h1";
  const PaseoThreadCreation creation(std::move(configuration));
  const auto result = answerOf<PaseoCreationError>([&] { return creation.mapCreateResponse(reply, "r1"); });
  if (!result) return;
  require(stringAt(reply, "requestId") && *stringAt(reply, "requestId") == "r1", "a create reply for another request");
  // The same JSON is asked again under another id. A reader that ignored requestId would accept
  // both and be caught here.
  require(!answerOf<PaseoCreationError>([&] { return creation.mapCreateResponse(reply, "r2"); }),
          "a create reply answers two requests");
  const std::string* status = stringAt(reply, "status");
  if (const auto* created = std::get_if<domain::HostCreationCreated>(&*result)) {
    const std::string* agentID = stringAt(reply, "agentId");
    require(status && *status == "agent_created", "a created agent without its status");
    require(created->key.hostID == "h1" && agentID && !agentID->empty() && created->key.agentID == *agentID,
            "the created agent is not the reply's");
    require(!created->resourceID && !created->resolvedCommit, "a created agent with more than the reply says");
  } else if (const auto* failed = std::get_if<domain::HostCreationFailed>(&*result)) {
    const std::string* code = stringAt(reply, "errorCode");
    // A missing, empty or "unknown" errorCode must come out as "create-failed", while a code such
    // as "disk-full" must come out unchanged.
    const bool named = code && !code->empty() && *code != "unknown";
    require(status && *status == "agent_create_failed", "a failure without its status");
    require(failed->code == (named ? *code : std::string("create-failed")) && !failed->resourceID,
            "the failure code is not the reply's");
  } else {
    require(false, "a create reply answered neither created nor failed");
  }
}

// acceptedWorktreeCwd is called without answerOf because it refuses by answering none, so an
// exception from it leaves this function as a fault.
void worktreeReply(const Json& reply) {
  const std::optional<std::string> cwd = PaseoThreadCreation::acceptedWorktreeCwd(reply, "a1");
  if (!cwd) return;
  require(!PaseoThreadCreation::acceptedWorktreeCwd(reply, "a2"), "a worktree of two agents");
  const Json* agent = objectAt(reply, "agent");
  require(agent && stringAt(*agent, "id") && *stringAt(*agent, "id") == "a1", "a worktree of an agent not echoed");
  require(stringAt(*agent, "cwd") && *stringAt(*agent, "cwd") == *cwd, "the worktree is not the reply's");
  // The NUL test matters because a std::string can hold one, while a C path call would stop there
  // and use a shorter path.
  require(cwd->starts_with('/') && cwd->find('\0') == std::string::npos, "a worktree that is no absolute path");
}

void setModelReply(const Json& reply) {
  const auto confirmation =
      answerOf<PaseoCreationError>([&] { return PaseoThreadCreation::mapSetModelResponse(reply, "r1"); });
  if (!confirmation) return;
  require(!answerOf<PaseoCreationError>([&] { return PaseoThreadCreation::mapSetModelResponse(reply, "r2"); }),
          "a set-model reply answers two requests");
  const auto accepted = reply.find("accepted");
  require(accepted != reply.end() && accepted->is_boolean() && accepted->get<bool>() == confirmation->accepted,
          "the acceptance is not the reply's");
  const std::string* error = stringAt(reply, "error");
  // stringAt gives null for an absent, null or non-string error alike, and in each of these cases
  // the reader must report no message.
  require(confirmation->errorMessage == (error ? std::optional(*error) : std::nullopt),
          "the error message is not the reply's");
}

void workspaceBranch(const Json& workspace) {
  const std::optional<std::string> branch = PaseoThreadCreation::currentBranch(workspace);
  if (!branch) return;
  // A branch may only come from gitRuntime.currentBranch; an answer when either level is missing
  // or of another type fails the check below.
  const Json* runtime = objectAt(workspace, "gitRuntime");
  const std::string* named = runtime ? stringAt(*runtime, "currentBranch") : nullptr;
  require(!branch->empty() && named && *named == *branch, "the branch is not the workspace's");
}

void directoryReply(const Json& reply, const std::string& path) {
  using Files = PaseoWorkspaceFiles;
  // "." names the root of the working tree and is let through by name, before the relative path
  // test is asked.
  if (path != "." && !Files::isRelativePath(path)) return;  // refused before anything is asked
  const auto entries = answerOf<PaseoWorkspaceFilesFailure>([&] { return Files::directoryEntries(reply, path); });
  if (!entries) return;
  require(entries->size() <= Files::kMaxEntries, "a listing past its bound");
  // For "src" the prefix is "src/": "src/a.txt" passes, but "src/lib/a.txt" fails because another
  // slash follows the prefix. For "." the prefix is empty, so an entry may hold no slash at all.
  const std::string prefix = path == "." ? std::string() : path + "/";
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const std::string& entry = (*entries)[i].path;
    require(Files::isRelativePath(entry), "an entry that could leave the working tree");
    require(entry.starts_with(prefix) && entry.find('/', prefix.size()) == std::string::npos,
            "an entry outside the listed directory");
    for (std::size_t j = 0; j < i; ++j) require((*entries)[j].path != entry, "an entry listed twice");
  }
  // Read one at a time, the entries give what the listing gives.
  Json single = reply;
  // `listed` refers into `single`, so assigning to it changes the reply that is read next. The
  // full list is copied to `all` first, since the loop overwrites it.
  Json& listed = single["directory"]["entries"];
  const Json all = listed;
  std::vector<Files::Entry> pieces;
  for (const Json& element : all) {
    listed = Json::array({element});
    const auto piece = answerOf<PaseoWorkspaceFilesFailure>([&] { return Files::directoryEntries(single, path); });
    // An entry read alone may give nothing, so a size of zero passes; a refusal does not, because
    // the whole listing containing it was accepted.
    require(piece.has_value() && piece->size() <= 1, "an entry of an accepted listing is refused alone");
    pieces.insert(pieces.end(), piece->begin(), piece->end());
  }
  // The comparison covers order as well as content, as the pieces were appended in the reply's
  // order.
  require(pieces == *entries, "a listing read whole differs from its entries read one at a time");
}

void fileReply(const Json& reply, const std::string& path) {
  using Files = PaseoWorkspaceFiles;
  if (!Files::isRelativePath(path)) return;  // refused before anything is asked
  const auto source = answerOf<PaseoWorkspaceFilesFailure>([&] { return Files::fileSource(reply, path); });
  if (!source) return;
  const Json* file = objectAt(reply, "file");
  const std::string* kind = file ? stringAt(*file, "kind") : nullptr;
  if (const auto* text = std::get_if<Files::Text>(&*source)) {
    const std::string* content = stringAt(*file, "content");
    require(kind && *kind == "text" && stringAt(*file, "path") && *stringAt(*file, "path") == path,
            "a text that is not the asked file's");
    require(content && *content == text->content && text->content.size() <= Files::kMaxFileBytes,
            "the text is not the file's content within its bound");
  } else if (std::holds_alternative<Files::Unsupported>(*source)) {
    require(kind && (*kind == "binary" || *kind == "image"), "an unsupported file of a readable kind");
  } else {
    // The remaining alternative means too large. It needs a reason in the reply: the daemon's own
    // message, a numeric size above kMaxFileBytes, or content that is longer than that.
    const std::string* error = stringAt(reply, "error");
    const std::string* content = file ? stringAt(*file, "content") : nullptr;
    const auto size = file && file->contains("size") ? file->at("size") : Json();
    const bool big = (size.is_number() && size.get<double>() > static_cast<double>(Files::kMaxFileBytes)) ||
                     (content && content->size() > Files::kMaxFileBytes);
    require((error && *error == "File is too large to display") || big, "a small file said to be too large");
  }
}

}  // namespace

void decode(support::ByteView input) {
  // An empty input counts as selector 0 and so goes to the creation record reader, which finds no
  // line in it.
  const std::uint8_t selector = input.empty() ? 0 : input[0];
  if (selector < 0x01 || selector > 0x06) {
    readCreationRecords(input);
    return;
  }
  // Selectors 1 to 6 prove that at least one byte exists, so the subtraction cannot wrap.
  std::string_view text(reinterpret_cast<const char*>(input.data()) + 1, input.size() - 1);
  std::string path;
  // The bytes 0x05, "src", newline, "{}" give the path "src" and the reply text "{}". Without a
  // newline everything becomes the path and the reply text is left empty.
  if (selector >= 0x05) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    path = std::string(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  Json reply;
  try {
    reply = support::parseJson(text);
  } catch (const support::DecodeError&) {
    return;  // not a reply at all
  }
  switch (selector) {
    case 0x01:
      createReply(reply);
      break;
    case 0x02:
      worktreeReply(reply);
      break;
    case 0x03:
      setModelReply(reply);
      break;
    case 0x04:
      workspaceBranch(reply);
      break;
    case 0x05:
      directoryReply(reply, path);
      break;
    // Only 0x06 reaches this case, because the range test above has already sent other values
    // away.
    default:
      fileReply(reply, path);
      break;
  }
}

}  // namespace varn::paseo::fuzzing
