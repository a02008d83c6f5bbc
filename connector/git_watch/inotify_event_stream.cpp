// Linux's event stream for the git metadata watcher: inotify read through
// Asio (see metadata_event_stream.h).

#include <sys/inotify.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "connector/git_watch/metadata_event_stream.h"
#include "support/task_handle.h"

namespace varn::connector {

namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW make adding fail on anything but a real directory; IN_EXCL_UNLINK
// silences children already unlinked but still open.
constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                    IN_EXCL_UNLINK;
// Events of a root that mean its watch no longer covers what it did.
constexpr std::uint32_t rootLostMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
// A read returns whole events only, so the buffer must hold at least one header with the longest
// name.
constexpr std::size_t readBufferBytes = 64 * 1024;

bool isGitTreeName(std::string_view name) { return name == "refs" || name == "worktrees"; }

// `limit` aborts the whole stream, while `failed` matters only for a root.
enum class WatchOutcome { added, failed, limit };

// State shared by the stream object and its two coroutines. Each coroutine holds a shared_ptr, so
// the state outlives a destroyed stream until they finish. There is no lock: the coroutines run on
// `strand`, where the stream is also made and stopped. Events go from readLoop through take into
// `pending`, and the flusher hands them to `deliver`.
struct InotifyState : std::enable_shared_from_this<InotifyState> {
  struct Watch {
    std::string path;
    bool root = false;     // one of the stream's roots
    bool gitRoot = false;  // its "refs" and "worktrees" trees are watched too
    bool descend = false;  // inside such a tree: every subdirectory is watched
  };

  InotifyState(support::Executor strand_, std::shared_ptr<support::Clock> clock_, support::Duration latency_,
               MetadataBatchHandler deliver_)
      : strand(std::move(strand_)), clock(std::move(clock_)), latency(latency_), deliver(std::move(deliver_)) {}
  ~InotifyState() {
    // A made descriptor closes the fd itself; closing it here too could hit a reused number.
    if (!descriptor && fd >= 0) ::close(fd);
  }

  // Watches `path` and, when it descends, every directory below it.
  WatchOutcome add(const std::string& path, Watch kind) {
    const int wd = ::inotify_add_watch(fd, path.c_str(), watchMask);
    if (wd < 0) return errno == ENOSPC || errno == ENOMEM ? WatchOutcome::limit : WatchOutcome::failed;
    // inotify gives the same number for a directory already watched, so flags are merged:
    // "/r/.git/worktrees/wt" can be reached from "/r/.git" and also be a root. Setting the path
    // again renames the entry of a moved directory.
    Watch& watch = watches[wd];
    watch.path = path;
    watch.root = watch.root || kind.root;
    watch.gitRoot = watch.gitRoot || kind.gitRoot;
    watch.descend = watch.descend || kind.descend;
    std::error_code error;
    // Listed after the watch exists, so a subdirectory created meanwhile shows up here, as an
    // event, or both; adding it twice is harmless. Listing errors leave the directory watched.
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      std::error_code statError;
      if (it->symlink_status(statError).type() != std::filesystem::file_type::directory) continue;
      const std::string name = it->path().filename().string();
      if (!watch.descend && !(watch.gitRoot && isGitTreeName(name))) continue;
      // A subdirectory that vanished before its watch is ignored; only the limit is passed up.
      if (add(path + "/" + name, Watch{{}, false, false, true}) == WatchOutcome::limit) return WatchOutcome::limit;
    }
    return WatchOutcome::added;
  }

  void take(const char* data, std::size_t size) {
    std::size_t at = 0;
    while (at + sizeof(inotify_event) <= size) {
      inotify_event event;
      std::memcpy(&event, data + at, sizeof event);
      const std::size_t nameRoom = std::min<std::size_t>(event.len, size - at - sizeof event);
      const char* namePtr = data + at + sizeof event;
      const std::string name(namePtr, ::strnlen(namePtr, nameRoom));
      // `len` includes the NUL padding: "HEAD" with len 16 moves on by 16 + 16 = 32 bytes, though
      // the name has 4.
      at += sizeof event + event.len;
      // Overflow carries wd -1, so it has to be handled before the lookup.
      if (event.mask & IN_Q_OVERFLOW) {
        lost = true;
        continue;
      }
      auto it = watches.find(event.wd);
      if (it == watches.end()) continue;
      // A copy, because the entry is erased below and `root` is still read afterwards.
      const Watch watch = it->second;
      const std::string path = name.empty() ? watch.path : watch.path + "/" + name;
      if (event.mask & IN_IGNORED) {
        // The kernel has ended this watch. For a subdirectory that is no loss: its parent reports
        // the removal.
        watches.erase(it);
        if (watch.root) lost = true;
        continue;
      }
      if (watch.root && (event.mask & rootLostMask)) lost = true;
      const bool newDirectory = (event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO));
      if (newDirectory && (watch.descend || (watch.gitRoot && isGitTreeName(name)))) {
        // What was written in it before its watch existed is covered by the
        // directory's own path.
        if (add(path, Watch{{}, false, false, true}) == WatchOutcome::limit) lost = true;
      }
      pending.insert(path);
    }
  }

  void scheduleFlush() {
    // Later events join the waiting batch without extending it, so steady writes cannot postpone
    // delivery.
    if (flushing || (pending.empty() && !lost)) return;
    flushing = true;
    flusher = support::ScopedTask<void>(support::spawn(strand, [self = shared_from_this()]() -> support::Task<void> {
      co_await self->clock->sleep(self->latency);
      if (self->stopped) co_return;
      // Everything is reset before `deliver`, which may stop this stream; nothing here touches the
      // state afterwards.
      self->flushing = false;
      MetadataEventBatch batch{std::vector<std::string>(self->pending.begin(), self->pending.end()), self->lost};
      self->pending.clear();
      self->lost = false;
      self->deliver(std::move(batch));
    }));
  }

  static support::Task<void> readLoop(std::shared_ptr<InotifyState> self) {
    std::vector<char> buffer(readBufferBytes);
    for (;;) {
      std::size_t size = 0;
      bool failed = false;
      try {
        size = co_await self->descriptor->async_read_some(boost::asio::buffer(buffer), boost::asio::use_awaitable);
      } catch (const std::exception&) {
        failed = true;
      }
      // stop() closes the descriptor, which ends the read with an error; checking `stopped` first
      // keeps that from counting as a loss.
      if (self->stopped) co_return;
      if (failed) {
        // Nothing more can be read: whatever happens from now on is lost.
        self->lost = true;
        self->scheduleFlush();
        co_return;
      }
      self->take(buffer.data(), size);
      self->scheduleFlush();
    }
  }

  const support::Executor strand;
  const std::shared_ptr<support::Clock> clock;
  const support::Duration latency;
  const MetadataBatchHandler deliver;
  int fd = -1;  // owned by `descriptor` once started
  // Set while making, so that start() reports the failure rather than the making.
  bool rootFailed = false;
  std::optional<boost::asio::posix::stream_descriptor> descriptor;
  std::map<int, Watch> watches;
  std::set<std::string> pending;
  bool lost = false;
  bool flushing = false;
  bool stopped = false;
  support::ScopedTask<void> reader;
  support::ScopedTask<void> flusher;
};

class InotifyStream final : public MetadataEventStream {
 public:
  explicit InotifyStream(std::shared_ptr<InotifyState> state) : state_(std::move(state)) {}
  ~InotifyStream() override { stop(); }

  bool start() override {
    if (state_->stopped || state_->rootFailed || state_->descriptor) return false;
    try {
      state_->descriptor.emplace(state_->strand, state_->fd);
    } catch (const std::exception&) {
      return false;
    }
    state_->reader = support::ScopedTask<void>(
        support::spawn(state_->strand, [state = state_]() { return InotifyState::readLoop(state); }));
    return true;
  }

  void stop() override {
    if (state_->stopped) return;
    // Set before cancelling, so a coroutine that still resumes sees it and delivers nothing. Later
    // calls, such as the destructor's, return early.
    state_->stopped = true;
    state_->reader.cancel();
    state_->flusher.cancel();
    if (state_->descriptor) {
      boost::system::error_code ignored;
      state_->descriptor->close(ignored);
    } else if (state_->fd >= 0) {
      ::close(std::exchange(state_->fd, -1));
    }
  }

 private:
  std::shared_ptr<InotifyState> state_;
};

}  // namespace

MetadataStreamMaking inotifyStreams(std::shared_ptr<support::Clock> clock) {
  return [clock = std::move(clock)](const support::Executor& strand, const std::vector<MetadataWatchRoot>& roots,
                                    support::Duration latency,
                                    MetadataBatchHandler deliver) -> std::unique_ptr<MetadataEventStream> {
    auto state = std::make_shared<InotifyState>(strand, clock, latency, std::move(deliver));
    state->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->fd < 0) return nullptr;
    for (const MetadataWatchRoot& root : roots) {
      const WatchOutcome outcome = state->add(root.path, InotifyState::Watch{{}, true, root.gitMetadata, false});
      // Dropping `state` closes the descriptor and with it the watches added so far.
      if (outcome == WatchOutcome::limit) return nullptr;
      if (outcome == WatchOutcome::failed) state->rootFailed = true;
    }
    return std::make_unique<InotifyStream>(std::move(state));
  };
}

}  // namespace varn::connector
