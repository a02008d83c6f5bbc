#pragma once
// How well the git metadata watcher is watching: its reports to the connector,
// which hands them to the page cache. Raw values are the log and wire texts.

#include "support/enum_names.h"

namespace varn::git {

enum class HostGitWatchEvent {
  createFailed,      // the event stream could not be created
  startFailed,       // it was created but did not start
  pathsUnavailable,  // projects are set, but none yields a directory to watch
  dropped,           // the running stream lost events, or its root moved or vanished
  reinstalled,       // a stream runs again after a replacement, failure or drop
  stopped,           // no projects left, after a stream had run or failed
};

constexpr auto varnEnumNames(HostGitWatchEvent) {
  return support::makeEnumNames<HostGitWatchEvent>("HostGitWatchEvent",
                                                   {{HostGitWatchEvent::createFailed, "create-failed"},
                                                    {HostGitWatchEvent::startFailed, "start-failed"},
                                                    {HostGitWatchEvent::pathsUnavailable, "paths-unavailable"},
                                                    {HostGitWatchEvent::dropped, "dropped"},
                                                    {HostGitWatchEvent::reinstalled, "reinstalled"},
                                                    {HostGitWatchEvent::stopped, "stopped"}});
}

}  // namespace varn::git
