/*
 * Reports whether the machine has a usable default route, and each change the reducer lets
 * through. A monitor socket subscribed to link and route events serves only as a wake-up: after
 * each one the watcher drains it, dumps the kernel's links and routes over a separate short-lived
 * socket, and passes the resulting yes or no through PathEventReducer to the stream. The monitor
 * and the reducer belong to the strand, so starting, sampling and stopping are all posted or bound
 * to it. One stream at a time owns the monitor.
 */
#include "connector/transport/system_path_watcher.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace varn::connector {

namespace {

// A netlink socket closed on scope exit.
class NetlinkSocket {
 public:
  // A failed open leaves -1 here, which callers must test. Dumps pass no flags and block; the
  // monitor asks for a non-blocking socket.
  explicit NetlinkSocket(int flags) : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | flags, NETLINK_ROUTE)) {}
  ~NetlinkSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  int fd() const { return fd_; }
  // Gives up ownership: the -1 left behind keeps the destructor from closing a descriptor that now
  // belongs to someone else.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

struct LinkState {
  unsigned flags = 0;
};

// Links and routes arrive in separate dumps; the interface index joins them.
struct RouteWalk {
  std::map<int, LinkState> links;
  std::set<int> defaultRouteLinks;
};

void readLink(const nlmsghdr* header, RouteWalk& walk) {
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
  if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
  walk.links[info->ifi_index] = LinkState{info->ifi_flags};
}

void readRoute(const nlmsghdr* header, RouteWalk& walk) {
  if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
  if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
  // The header field has only 8 bits. A table attribute carries the full 32-bit id and overrides
  // it, wherever it stands among the attributes, so outputs are collected first and the table is
  // judged after the loop.
  unsigned table = route->rtm_table;
  std::vector<int> outputs;
  int length = static_cast<int>(RTM_PAYLOAD(header));
  for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
      std::uint32_t value = 0;
      std::memcpy(&value, RTA_DATA(attribute), sizeof value);
      table = value;
    } else if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int)) {
      int index = 0;
      std::memcpy(&index, RTA_DATA(attribute), sizeof index);
      outputs.push_back(index);
    } else if (attribute->rta_type == RTA_MULTIPATH) {
      // Signed on purpose: a last hop of 18 bytes is aligned to 20, which takes remaining from 18
      // to -2 and ends the loop, where an unsigned value would wrap to a huge one.
      auto remaining = static_cast<long>(RTA_PAYLOAD(attribute));
      const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
      // The lower bound on the hop's length also guarantees progress, since a length of 0 would
      // never advance.
      while (remaining >= static_cast<long>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) &&
             hop->rtnh_len <= remaining) {
        outputs.push_back(hop->rtnh_ifindex);
        remaining -= RTNH_ALIGN(hop->rtnh_len);
        hop = RTNH_NEXT(hop);
      }
    }
  }
  if (table != RT_TABLE_MAIN) return;
  walk.defaultRouteLinks.insert(outputs.begin(), outputs.end());
}

// Sends one dump request and feeds every answer to `read`; false on failure.
template <class Read>
bool dump(int fd, std::uint16_t type, std::uint32_t seq, Read read) {
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  // Leaves the address family open, so one route dump covers both IPv4 and IPv6.
  request.body.rtgen_family = AF_UNSPEC;
  if (::send(fd, &request, request.header.nlmsg_len, 0) < 0) return false;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      // A receive timeout set by the caller ends here too, as a failed dump.
      return false;
    }
    auto length = static_cast<unsigned>(received);
    for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      // Both dumps of a sample share one socket, so the sequence number keeps leftovers of one
      // from being read as answers to the other.
      if (header->nlmsg_seq != seq) continue;
      // An answer may span many datagrams; only this marker makes the dump complete and its result
      // usable.
      if (header->nlmsg_type == NLMSG_DONE) return true;
      if (header->nlmsg_type == NLMSG_ERROR) return false;
      read(header);
    }
  }
}

}  // namespace

// An empty result means the state could not be read, which is different from false, no usable
// route.
std::optional<bool> SystemPathWatcher::samplePath() {
  NetlinkSocket socket(0);
  if (socket.fd() < 0) return std::nullopt;
  // A dump answers at once; the timeout only keeps a broken kernel from
  // stalling the watcher's strand.
  timeval timeout{2, 0};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  RouteWalk walk;
  if (!dump(socket.fd(), RTM_GETLINK, 1, [&](const nlmsghdr* h) { if (h->nlmsg_type == RTM_NEWLINK) readLink(h, walk); })) {
    return std::nullopt;
  }
  if (!dump(socket.fd(), RTM_GETROUTE, 2, [&](const nlmsghdr* h) { if (h->nlmsg_type == RTM_NEWROUTE) readRoute(h, walk); })) {
    return std::nullopt;
  }
  for (const int index : walk.defaultRouteLinks) {
    const auto link = walk.links.find(index);
    // The tables are read one after the other, so a route may name an interface that the earlier
    // link dump did not hold.
    if (link == walk.links.end()) continue;
    const unsigned flags = link->second.flags;
    // One good link is enough. An interface that is enabled but has its cable unplugged is
    // typically up without running, and does not count.
    if ((flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK)) return true;
  }
  return false;
}

struct SystemPathWatcher::Impl : std::enable_shared_from_this<Impl> {
  using Strand = boost::asio::strand<support::Executor>;

  explicit Impl(const support::Executor& executor) : strand(boost::asio::make_strand(executor)) {}

  Strand strand;
  // Strand only:
  std::shared_ptr<boost::asio::posix::stream_descriptor> monitor;
  PathEventReducer reducer;

  void sampleInto(const support::StreamContinuation<RelayPathState>& out) {
    const auto sample = samplePath();
    // A failed read yields nothing and leaves the reducer as it was, so it is not mistaken for a
    // lost path.
    if (!sample) return;
    if (const auto change = reducer.reduce(*sample)) out.yield(*change);
  }

  // Drains what the monitor socket holds; the messages themselves only say
  // that something changed.
  static void drain(int fd) {
    std::array<char, 16 * 1024> buffer;
    for (;;) {
      const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (received > 0) continue;
      if (received < 0 && errno == EINTR) continue;
      // EAGAIN: empty; ENOBUFS: the kernel dropped messages, which a re-read covers.
      if (received < 0 && errno == ENOBUFS) continue;
      return;
    }
  }

  void arm(std::shared_ptr<boost::asio::posix::stream_descriptor> socket,
           support::StreamContinuation<RelayPathState> out) {
    socket->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                       boost::asio::bind_executor(strand, [weak = weak_from_this(), socket, out](
                                                              const boost::system::error_code& error) {
                         // The wait holds Impl weakly, so a pending wait does not keep the watcher
                         // alive, while the captured socket keeps the descriptor valid. The
                         // comparison rejects a handler of a monitor that was stopped or replaced
                         // after its wait completed.
                         auto self = weak.lock();
                         if (!self || error || self->monitor != socket) return;
                         // Drain before sampling: a change that arrives during the sample then
                         // leaves the socket readable and wakes the next wait. In the reverse
                         // order its message could be discarded unseen.
                         drain(socket->native_handle());
                         self->sampleInto(out);
                         self->arm(socket, out);
                       }));
  }

  void start(support::StreamContinuation<RelayPathState> out) {
    if (monitor) return;  // a live stream has the monitor
    NetlinkSocket socket(SOCK_NONBLOCK);
    if (socket.fd() < 0) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) return;
    monitor = std::make_shared<boost::asio::posix::stream_descriptor>(strand, socket.release());
    // The socket is already subscribed at this point, so a change during this first sample still
    // triggers another one.
    sampleInto(out);
    arm(monitor, out);
  }

  void stop() {
    if (!monitor) return;
    boost::system::error_code ignored;
    // Closing cancels the pending wait, whose handler then returns without arming again.
    monitor->close(ignored);
    monitor.reset();
    // A fresh reducer makes the next stream start without the state the last one ended on.
    reducer = PathEventReducer{};
  }
};

SystemPathWatcher::SystemPathWatcher(const support::Executor& executor) : impl_(std::make_shared<Impl>(executor)) {}

SystemPathWatcher::~SystemPathWatcher() {
  // The posted handler owns a reference to Impl, so Impl outlives the watcher until the monitor
  // has been closed on its strand.
  boost::asio::post(impl_->strand, [impl = impl_] { impl->stop(); });
}

support::AsyncStream<RelayPathState> SystemPathWatcher::updates() {
  auto [stream, continuation] = support::makeAsyncStream<RelayPathState>();
  auto started = std::make_shared<bool>(false);
  // The stream's end closes the monitor it started, and only that one.
  std::weak_ptr<Impl> weak = impl_;
  boost::asio::post(impl_->strand, [impl = impl_, continuation = continuation, started] {
    // Must be read before start, which returns silently when a monitor exists; otherwise a second
    // stream would claim the first one's monitor and close it at its end.
    const bool idle = !impl->monitor;
    impl->start(continuation);
    *started = idle && impl->monitor != nullptr;
  });
  continuation.setOnTermination([weak, started](support::StreamTermination) {
    if (auto impl = weak.lock()) {
      // The flag is written and read only on the strand, so it needs no lock.
      boost::asio::post(impl->strand, [impl, started] {
        if (*started) impl->stop();
      });
    }
  });
  return std::move(stream);
}

}  // namespace varn::connector
