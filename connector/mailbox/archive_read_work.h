#pragma once
// The archive read: a device reads back, page by page, the organisation-state
// entries it wrote under its own host id ("companion:" and its relay device
// id) with a read operation {"v":2,"kind":"orgStateRead","afterAgentID"?}.
// The page holds the first 128 of that device's entries in agent-id order
// after "afterAgentID"; a page of fewer ends the sequence. The reply is an
// "orgStateSnapshot" document, cut into chunks for the operation's data
// events.

#include <memory>
#include <optional>
#include <string>

#include "connector/mailbox/operation_road.h"
#include "support/bytes.h"

namespace varn::connector {

class OperationAdmissionEngine;

// The host id a device's own entries are kept under.
std::string archiveHostID(const std::string& device);

// A read reply as an operation's result: the document cut into chunks of
// 20,480 bytes in order (one, empty, for an empty document), or
// `resultTooLarge` above 1,048,576 bytes (exactly that many is allowed).
git::GitOperationRegistry::WorkResult chunkedReadResult(const support::Bytes& document);

// The work of an archive read in `data` by `device` (the claim's relay device
// id), or none when `data` is not one (not JSON of that form, or not version
// 2 of kind "orgStateRead"). Runs nothing; never throws. The work holds
// `engine` weakly and answers `unavailable` once it is gone, has no store, or
// when `authorized` fails or the task is cancelled (both checked before the
// page is read and before it is encoded), and when encoding fails.
std::optional<ReadWork> archiveHTTPReadWork(support::ByteView data, std::string device,
                                            OperationAuthorization authorized,
                                            std::weak_ptr<OperationAdmissionEngine> engine);

}  // namespace varn::connector
