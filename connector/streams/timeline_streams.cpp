#include "connector/streams/timeline_streams.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "relay/relay_timeline_frames.h"
#include "support/error.h"

namespace varn::connector {

namespace {

using Kind = TimelineStreamScope::Kind;

std::int64_t sizeOf(const std::vector<support::Bytes>& frames, std::size_t from, std::size_t to) {
  std::int64_t total = 0;
  for (std::size_t i = from; i < to; ++i) total += static_cast<std::int64_t>(frames[i].size());
  return total;
}

}  // namespace

bool TimelineStreamScope::covers(const TimelineStreamScope& other) const {
  switch (kind) {
    case Kind::directory:
      return other.kind == Kind::directory || other.kind == Kind::home;
    case Kind::hostSetup:
      return other.kind == Kind::hostSetup || other.kind == Kind::home;
    case Kind::home:
      return other.kind == Kind::directory || other.kind == Kind::hostSetup || other.kind == Kind::home;
    case Kind::hostTranscript:
      return other.kind == Kind::hostTranscript;
    case Kind::conversation:
      return *this == other;
  }
  return false;
}

TimelineStreamWriter TimelineStreamWriter::relay() {
  TimelineStreamWriter writer;
  writer.start = [](Channel channel, std::string token,
                    bool foreground) -> support::Task<std::optional<std::set<support::Uuid>>> {
    co_return co_await channel->start(std::move(token), foreground);
  };
  writer.publish = [](Channel channel, std::vector<support::Bytes> frames, std::uint64_t firstSequence,
                      std::string token) -> support::Task<void> {
    co_await channel->publish(std::move(frames), firstSequence, std::move(token));
  };
  writer.close = [](Channel channel, std::string token) -> support::Task<void> {
    co_await channel->close(std::move(token));
  };
  return writer;
}

DeviceTimelineStreams::DeviceTimelineStreams(const support::Executor& executor, std::shared_ptr<support::Clock> clock,
                                             TimelineStreamWriter writer)
    : Actor(executor), base_(executor), clock_(std::move(clock)), writer_(std::move(writer)) {}

DeviceTimelineStreams::~DeviceTimelineStreams() {
  for (auto& [id, stream] : streams_) {
    stream.sender.cancel();
    stream.observer.cancel();
    stream.directoryWake.cancel();
  }
  for (const support::TaskHandle<void>& close : closing_) close.cancel();
}

support::Task<void> DeviceTimelineStreams::retire(support::Uuid id) {
  return onStrandSync([this, id] { retireNow(id); });
}

support::Task<void> DeviceTimelineStreams::retireAll() {
  return onStrandSync([this] {
    std::vector<support::Uuid> ids;
    for (const auto& [id, stream] : streams_) ids.push_back(id);
    for (const support::Uuid& id : ids) retireNow(id);
  });
}

support::Task<void> DeviceTimelineStreams::retireInvalid() {
  return onStrandSync([this] {
    std::vector<support::Uuid> ids;
    for (const auto& [id, stream] : streams_) {
      if (!stream.isCurrent()) ids.push_back(id);
    }
    for (const support::Uuid& id : ids) retireNow(id);
  });
}

support::Task<void> DeviceTimelineStreams::record(support::Uuid id, std::vector<support::Bytes> events,
                                                  std::optional<relay::RelayHomeTopic> topic) {
  return onStrandSync([this, id, events = std::move(events), topic]() mutable {
    recordNow(id, std::move(events), topic);
  });
}

support::Task<std::vector<support::Uuid>> DeviceTimelineStreams::ids() {
  return onStrandSync([this] {
    std::vector<support::Uuid> out;
    for (const auto& [id, stream] : streams_) out.push_back(id);
    return out;
  });
}

support::Task<std::optional<DeviceTimelineStreams::StreamView>> DeviceTimelineStreams::view(support::Uuid id) {
  return onStrandSync([this, id]() -> std::optional<StreamView> {
    auto found = streams_.find(id);
    if (found == streams_.end()) return std::nullopt;
    const Stream& s = found->second;
    return StreamView{s.ready, s.sequence, s.pending.size(), s.pendingBytes};
  });
}

void DeviceTimelineStreams::retireNow(const support::Uuid& id) {
  auto found = streams_.find(id);
  if (found == streams_.end()) return;
  Stream stream = std::move(found->second);
  streams_.erase(found);
  stream.sender.cancel();
  stream.observer.cancel();
  stream.directoryWake.cancel();
  // The relay registration is closed in the background; a failure there
  // changes nothing (the stream is gone here either way).
  std::erase_if(closing_, [](const support::TaskHandle<void>& close) { return close.isDone(); });
  closing_.push_back(support::spawn(base_, [close = writer_.close, channel = stream.channel,
                                            token = std::move(stream.token)]() -> support::Task<void> {
    std::string bearer;
    try {
      bearer = token();
    } catch (const std::exception&) {
      co_return;
    }
    try {
      co_await close(channel, std::move(bearer));
    } catch (const std::exception& error) {
      if (support::isCancellation(error)) throw;
      // Retiring is best effort: the stream is gone here whether or not the relay heard of it.
    }
  }));
}

void DeviceTimelineStreams::recordNow(const support::Uuid& id, std::vector<support::Bytes> events,
                                      std::optional<relay::RelayHomeTopic> topic) {
  auto found = streams_.find(id);
  if (found == streams_.end() || !found->second.isCurrent()) {
    retireNow(id);
    return;
  }
  std::vector<support::Bytes> frames;
  try {
    for (const support::Bytes& event : events) {
      std::vector<support::Bytes> cut = relay::RelayTimelineAssembler::fragments(event);
      for (support::Bytes& frame : cut) frames.push_back(std::move(frame));
    }
  } catch (const std::exception&) {
    retireNow(id);
    return;
  }
  Stream& s = found->second;
  const std::int64_t added = sizeOf(frames, 0, frames.size());
  std::vector<support::Bytes> pending = s.pending;
  auto homeTopics = s.pendingHomeTopics;
  const auto started = static_cast<std::size_t>(s.startedProjectionRemainder);
  if (!topic) {
    if (s.scope.isSnapshot()) {
      // A new projection replaces every queued one that has not begun.
      pending.resize(std::min(pending.size(), started));
      homeTopics.clear();
    }
  } else {
    std::size_t at = started;
    for (std::size_t i = 0; i < homeTopics.size(); ++i) {
      if (homeTopics[i].first == *topic) {
        const std::size_t count = homeTopics[i].second;
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(at),
                      pending.begin() + static_cast<std::ptrdiff_t>(at + count));
        homeTopics.erase(homeTopics.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
      at += homeTopics[i].second;
    }
    homeTopics.emplace_back(*topic, frames.size());
  }
  const std::int64_t remaining = sizeOf(pending, 0, pending.size());
  if (remaining + added > maxPendingBytes || pending.size() + frames.size() > maxPendingFrames) {
    // A device that cannot keep up loses its stream; the queue never grows
    // past its bound and a change is never dropped alone.
    retireNow(id);
    return;
  }
  for (support::Bytes& frame : frames) pending.push_back(std::move(frame));
  s.pending = std::move(pending);
  s.pendingHomeTopics = std::move(homeTopics);
  s.pendingBytes = remaining + added;
  schedule(id);
}

void DeviceTimelineStreams::schedule(const support::Uuid& id) {
  auto found = streams_.find(id);
  if (found == streams_.end()) return;
  Stream& s = found->second;
  if (!s.ready || !s.sender.isDone() || s.pending.empty()) return;
  std::weak_ptr<DeviceTimelineStreams> weak = weak_from_this();
  s.sender = support::spawnWeak(executor(), weak, [id](std::weak_ptr<DeviceTimelineStreams> w) -> support::Task<void> {
    auto self = w.lock();
    if (!self) co_return;
    co_await self->send(id);
  });
}

void DeviceTimelineStreams::promoteSetup(Stream& s, std::size_t index) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < index; ++i) from += s.pendingHomeTopics[i].second;
  const auto entry = s.pendingHomeTopics[index];
  std::vector<support::Bytes> moved(std::make_move_iterator(s.pending.begin() + static_cast<std::ptrdiff_t>(from)),
                                    std::make_move_iterator(s.pending.begin() +
                                                            static_cast<std::ptrdiff_t>(from + entry.second)));
  s.pending.erase(s.pending.begin() + static_cast<std::ptrdiff_t>(from),
                  s.pending.begin() + static_cast<std::ptrdiff_t>(from + entry.second));
  s.pending.insert(s.pending.begin(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
  s.pendingHomeTopics.erase(s.pendingHomeTopics.begin() + static_cast<std::ptrdiff_t>(index));
  s.pendingHomeTopics.insert(s.pendingHomeTopics.begin(), entry);
}

void DeviceTimelineStreams::parkDirectory(const support::Uuid& id, Stream& s, support::Instant until) {
  s.sender = {};
  if (!s.directoryWake.isDone()) return;
  std::weak_ptr<DeviceTimelineStreams> weak = weak_from_this();
  s.directoryWake = support::spawnWeak(
      executor(), weak, [id, until, clock = clock_](std::weak_ptr<DeviceTimelineStreams> w) -> support::Task<void> {
        try {
          co_await clock->sleepUntil(until);
        } catch (const std::exception&) {
          co_return;  // the stream was retired meanwhile
        }
        const bool cancelled = support::isCancelled(co_await support::cancellationState);
        if (cancelled) co_return;
        auto self = w.lock();
        if (!self) co_return;
        auto found = self->streams_.find(id);
        if (found == self->streams_.end()) co_return;
        found->second.directoryWake = {};
        self->schedule(id);
      });
}

support::Task<void> DeviceTimelineStreams::send(support::Uuid id) {
  for (;;) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    auto found = streams_.find(id);
    if (found == streams_.end() || cancelled || !found->second.isCurrent()) {
      retireNow(id);
      co_return;
    }
    Stream& s = found->second;
    if (s.pending.empty()) {
      s.sender = {};
      co_return;
    }
    std::optional<relay::RelayHomeTopic> topic = s.startedHomeTopic;
    if (!topic && !s.pendingHomeTopics.empty()) topic = s.pendingHomeTopics.front().first;
    const bool paced = topic == relay::RelayHomeTopic::directory || s.scope.kind == Kind::directory;
    const support::Instant now = clock_->monotonicNow();
    if (paced && s.startedProjectionRemainder == 0) {
      if (s.nextDirectoryPublication && *s.nextDirectoryPublication > now) {
        std::optional<std::size_t> setup;
        for (std::size_t i = 0; i < s.pendingHomeTopics.size(); ++i) {
          if (s.pendingHomeTopics[i].first == relay::RelayHomeTopic::setup) {
            setup = i;
            break;
          }
        }
        if (setup) {
          promoteSetup(s, *setup);
          continue;
        }
        parkDirectory(id, s, *s.nextDirectoryPublication);
        co_return;
      }
      s.directoryWake.cancel();
      s.directoryWake = {};
    }
    std::size_t projection = s.pending.size();
    if (s.startedProjectionRemainder > 0) {
      projection = static_cast<std::size_t>(s.startedProjectionRemainder);
    } else if (!s.pendingHomeTopics.empty()) {
      projection = s.pendingHomeTopics.front().second;
    }
    std::vector<support::Bytes> batch;
    std::size_t sealedTotal = 0;
    std::int64_t plain = 0;
    std::exception_ptr failure;
    const std::size_t candidates = std::min(projection, maxBatchFrames);
    if (s.sequence > std::numeric_limits<std::uint64_t>::max() - candidates) {
      // The numbering would wrap: the stream cannot go on.
      retireNow(id);
      co_return;
    }
    try {
      for (std::size_t k = 0; k < candidates; ++k) {
        // The sealed size is known beforehand: a frame that will not fit is
        // left for the next batch unsealed.
        const std::size_t framed =
            s.pending[k].size() + relay::sealOverheadBytes + relay::RelayTimelineStream::frameLengthBytes;
        if (sealedTotal + framed > maxBatchBytes) break;
        support::Bytes sealed = s.cipher->seal(s.pending[k], s.sequence + 1 + k);
        sealedTotal += framed;
        plain += static_cast<std::int64_t>(s.pending[k].size());
        batch.push_back(std::move(sealed));
      }
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    const std::size_t taken = batch.size();
    const std::uint64_t firstSequence = s.sequence + 1;
    std::string token;
    if (!failure) {
      s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(taken));
      s.pendingBytes -= plain;
      if (topic && s.startedProjectionRemainder == 0 && !s.pendingHomeTopics.empty()) {
        s.pendingHomeTopics.erase(s.pendingHomeTopics.begin());
      }
      if (s.scope.isSnapshot()) {
        const auto left = static_cast<std::int64_t>(projection - taken);
        s.startedProjectionRemainder = left;
        s.startedHomeTopic = left > 0 ? topic : std::nullopt;
      }
      if (paced && taken == projection) {
        s.nextDirectoryPublication = support::addSaturating(now, directoryPause);
      }
      try {
        token = s.token();
      } catch (const std::exception&) {
        failure = std::current_exception();
      }
    }
    if (!failure) {
      try {
        co_await writer_.publish(s.channel, std::move(batch), firstSequence, std::move(token));
      } catch (const std::exception&) {
        failure = std::current_exception();
      }
    }
    if (failure) {
      const bool stopped = support::isCancelled(co_await support::cancellationState);
      auto again = streams_.find(id);
      if (!stopped && again != streams_.end() && again->second.onPublishFailure) {
        again->second.onPublishFailure(failure);
      }
      retireNow(id);
      co_return;
    }
    auto again = streams_.find(id);
    if (again == streams_.end()) co_return;
    again->second.sequence = firstSequence - 1 + taken;
  }
}

support::TaskHandle<void> DeviceTimelineStreams::startObserver(const support::Uuid& id, ChangeSource source) {
  std::weak_ptr<DeviceTimelineStreams> weak = weak_from_this();
  return support::spawn(base_, [weak, id, source = std::move(source)]() -> support::Task<void> {
    for (;;) {
      std::optional<EncodedTimelineChange> change;
      try {
        change = co_await source();
      } catch (const std::exception&) {
        break;  // a change that does not encode ends the stream
      }
      if (!change) break;
      auto self = weak.lock();
      if (!self) continue;  // the table is gone: drop the rest
      co_await self->record(id, std::move(change->events), change->topic);
    }
    auto self = weak.lock();
    if (self) co_await self->retire(id);
  });
}

support::Task<void> DeviceTimelineStreams::openSource(Opening opening, ChangeSource source) {
  return onStrand([this, opening = std::move(opening), source = std::move(source)]() mutable -> support::Task<void> {
    return openOnStrand(std::move(opening), std::move(source));
  });
}

support::Task<void> DeviceTimelineStreams::openOnStrand(Opening opening, ChangeSource source) {
  const support::Uuid id = opening.id;
  const bool foreground = opening.foreground || opening.channel->homeJournal();
  // Sweep: streams no longer current, and the device's streams the new scope covers.
  std::vector<support::Uuid> sweep;
  for (const auto& [other, stream] : streams_) {
    if (!stream.isCurrent() || (stream.device == opening.device && opening.scope.covers(stream.scope))) {
      sweep.push_back(other);
    }
  }
  for (const support::Uuid& other : sweep) retireNow(other);
  std::vector<support::Uuid> candidates;
  for (const auto& [other, stream] : streams_) {
    if (stream.ready && stream.channel->homeJournal() == opening.channel->homeJournal() &&
        (!stream.foreground || stream.device == opening.device)) {
      candidates.push_back(other);
    }
  }
  retireNow(id);  // ids are fresh; a repeat replaces nothing but itself
  Stream record;
  record.channel = opening.channel;
  record.cipher = std::make_shared<const relay::RelayTimelineCipher>(opening.cipher);
  record.token = opening.token;
  record.isCurrent = opening.isCurrent;
  record.device = opening.device;
  record.scope = opening.scope;
  record.foreground = foreground;
  record.onPublishFailure = opening.onPublishFailure;
  streams_.emplace(id, std::move(record));
  streams_.at(id).observer = startObserver(id, std::move(source));

  std::optional<std::set<support::Uuid>> held;
  try {
    std::string token = opening.token();
    held = co_await writer_.start(opening.channel, std::move(token), foreground);
  } catch (...) {
    retireNow(id);
    throw;
  }
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  auto found = streams_.find(id);
  if (cancelled || found == streams_.end() || !found->second.isCurrent()) {
    retireNow(id);
    support::throwCancellation();
  }
  if (held) {
    for (const support::Uuid& other : candidates) {
      if (!held->contains(other)) retireNow(other);
    }
  }
  found = streams_.find(id);
  if (found == streams_.end()) support::throwCancellation();
  found->second.ready = true;
  schedule(id);
}

}  // namespace varn::connector
