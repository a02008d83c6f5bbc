#pragma once
// At most one listener serves a peer endpoint on this computer at a time, in
// this process or another: the lease is an exclusive advisory lock (flock)
// on one lock file per endpoint,
//
//   $XDG_DATA_HOME/VarnTolm/IrohEndpointLocks/<endpoint id>.lock
//   ($XDG_DATA_HOME: ~/.local/share when unset, empty or relative)
//
// The folder is made 0700 with its missing parents, the file 0600; the file
// stays empty and is never removed. The lock belongs to the open file
// description, so a second lease on one endpoint fails in the same process
// too; a holder that ends, crashes or is killed drops it with its
// descriptors, and the next acquire takes the same file again. No staleness
// test is made, none is needed.
//
// Failures (KivIrohEndpointLeaseFailure, whose names are the listener's
// failure codes): endpointAlreadyListening when the lock is held elsewhere
// (EWOULDBLOCK / EAGAIN); endpointLeaseUnavailable for anything else (no
// home folder, a folder that cannot be made, a lock path that is a link, a
// folder, someone else's file, a failing lock call). Every descriptor opened
// on a failing path is closed first; nothing at the lock path is changed.
//
// A held lease is released when the object goes. Acquire never blocks.

#include <filesystem>
#include <memory>
#include <string>

#include "support/enum_names.h"

namespace varn::peer_listener {

VARN_ENUM(KivIrohEndpointLeaseFailure, endpointAlreadyListening, endpointLeaseUnavailable)

class KivIrohEndpointLease {
 public:
  // The lease in the user's lock folder (see the header comment).
  static std::unique_ptr<KivIrohEndpointLease> acquire(const std::string& endpointID);
  // The lease in `directory`.
  KivIrohEndpointLease(const std::string& endpointID, const std::filesystem::path& directory);
  ~KivIrohEndpointLease();
  KivIrohEndpointLease(const KivIrohEndpointLease&) = delete;
  KivIrohEndpointLease& operator=(const KivIrohEndpointLease&) = delete;

  // The user's lock folder; empty when there is no home folder.
  static std::filesystem::path defaultDirectory();

 private:
  int descriptor_ = -1;
};

}  // namespace varn::peer_listener
