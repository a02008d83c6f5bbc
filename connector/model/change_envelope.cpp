#include <utility>

#include "connector/model/data_plane_changes.h"
#include "connector/model/data_plane_json.h"
#include "connector/model/replay_tail.h"
#include "support/json_codec.h"

namespace varn::connector::DataPlaneCodec {

using detail::Json;

namespace {

const support::JsonOptions kChangeJson{.dateForm = support::DateForm::iso8601};

// The text of {"change":...,"eco":...,"v":2}.
std::string changeEnvelopeText(const domain::TolmChange& change, std::string_view eco) {
  Json envelope = Json::object();
  envelope["v"] = downlinkVersion;
  envelope["eco"] = std::string(eco);
  envelope["change"] = support::encodeJson(change, kChangeJson);
  return support::writeJson(envelope);
}

support::Bytes asBytes(const std::string& text) { return support::Bytes(text.begin(), text.end()); }

domain::TolmChange upsert(std::vector<domain::ChatMessage> messages, domain::MessageSource source) {
  return domain::change::MessagesUpserted{std::move(messages), source};
}

// The v2 envelope as the change vocabulary reads it.
struct ChangeEnvelopeRecord {
  std::int64_t v = 0;
  std::string eco;
  domain::TolmChange change;
  static auto jsonFields() {
    using S = ChangeEnvelopeRecord;
    return support::FieldTable{support::field("v", &S::v), support::field("eco", &S::eco), support::field("change", &S::change)};
  }
};

domain::TolmChange decodeVersionOneBody(const Json& body) {
  const std::string* kase = body.is_object() ? detail::stringMember(body, "case") : nullptr;
  if (!kase) throw DataPlaneCodecError::badEnvelope("change body");
  if (*kase != "connectionChanged") throw DataPlaneCodecError::unsupportedCase(*kase);
  const std::string* state = detail::stringMember(body, "state");
  const auto connection = state ? support::enumFromRaw<domain::ConnectionState>(*state) : std::nullopt;
  if (!connection) throw DataPlaneCodecError::badEnvelope("connectionChanged");
  return domain::change::ConnectionChanged{*connection};
}

}  // namespace

support::Bytes encodeChange(const domain::TolmChange& change, Ecosystem eco) {
  return asBytes(changeEnvelopeText(change, support::rawValue(eco)));
}

std::vector<support::Bytes> encodeBatches(const domain::TolmChange& change, Ecosystem eco) {
  const auto* upserted = change.as<domain::change::MessagesUpserted>();
  if (!upserted || upserted->messages.empty()) return {encodeChange(change, eco)};
  const domain::MessageSource source = upserted->source;
  const std::size_t budget = source == domain::MessageSource::history ? historyBatchBudget : liveBatchBudget;
  const std::string_view ecoText = support::rawValue(eco);
  // Compact JSON with sorted keys: a message adds exactly its own bytes to the
  // empty envelope, and one comma after the first.
  const std::size_t base = changeEnvelopeText(upsert({}, source), ecoText).size();

  std::vector<support::Bytes> envelopes;
  std::vector<domain::ChatMessage> batch;
  std::size_t running = base;
  const auto emit = [&] {
    envelopes.push_back(asBytes(changeEnvelopeText(upsert(std::move(batch), source), ecoText)));
    batch = {};
    running = base;
  };
  for (const domain::ChatMessage& message : upserted->messages) {
    domain::TolmChange alone = upsert({message}, source);
    const std::size_t share = changeEnvelopeText(alone, ecoText).size() - base;
    if (!batch.empty() && running + share + 1 > budget) emit();
    auto& messages = std::get<domain::change::MessagesUpserted>(alone.value).messages;
    batch.push_back(std::move(messages.front()));
    running += share + (batch.size() > 1 ? 1 : 0);
  }
  emit();
  return envelopes;
}

std::vector<support::Bytes> snapshotBurst(const domain::TolmSnapshot& snapshot, Ecosystem eco, bool includeHistory) {
  std::vector<support::Bytes> envelopes;
  const auto append = [&](const domain::TolmChange& change) {
    for (auto& envelope : encodeBatches(change, eco)) envelopes.push_back(std::move(envelope));
  };
  if (!snapshot.agents.empty()) append(domain::change::AgentsChanged{snapshot.agents});
  if (!includeHistory) return envelopes;
  auto tail = ReplayTail::truncated(snapshot.messages, ReplayTail::messagesPerThread);
  if (!tail.empty()) append(upsert(std::move(tail), domain::MessageSource::history));
  for (const domain::ChatTurn& turn : snapshot.turns) append(domain::change::TurnChanged{turn});
  return envelopes;
}

support::Bytes encodeHostDirectoryComplete(const domain::TextSet& agentIDs) {
  const domain::TolmChange change = domain::change::DirectoryChanged{domain::DirectoryChange::complete(agentIDs)};
  return asBytes(changeEnvelopeText(change, companionEco));
}

support::Bytes encodeDirectory(const DirectoryMessage& message) {
  Json body = Json::object();
  if (const auto* snapshot = std::get_if<directory_message::HostsSnapshot>(&message)) {
    body["case"] = "hostsSnapshot";
    body["hosts"] = support::encodeJson(snapshot->hosts, kChangeJson);
  } else {
    const auto& changed = std::get<directory_message::HostsChanged>(message);
    body["case"] = "hostsChanged";
    body["upsert"] = support::encodeJson(changed.upsert, kChangeJson);
    body["remove"] = support::encodeJson(changed.remove, kChangeJson);
  }
  Json envelope = Json::object();
  envelope["v"] = downlinkVersion;
  envelope["kind"] = "directory";
  envelope["directory"] = std::move(body);
  return detail::writeBytes(envelope);
}

bool operator==(const DecodedChange& a, const DecodedChange& b) = default;

DecodedChange decodeChangeEnvelope(support::ByteView bytes) {
  const std::optional<Json> document = detail::parseDocument(bytes);
  const detail::OpenedEnvelope opened = detail::openEnvelope(detail::documentOf(document), "change", {1, 2});
  if (opened.version == 1) return DecodedChange{opened.eco, decodeVersionOneBody(*opened.body)};
  try {
    auto record = support::decodeJson<ChangeEnvelopeRecord>(*document, kChangeJson);
    return DecodedChange{opened.eco, std::move(record.change)};
  } catch (const support::Error&) {
    throw DataPlaneCodecError::badEnvelope("change body v2");
  }
}

}  // namespace varn::connector::DataPlaneCodec
