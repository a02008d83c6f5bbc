#pragma once
// The Happy machine RPC: one call to a method of one of the account's
// machines, with the request's bytes, answering the reply's bytes. The
// bridge carries it over its update socket, sealed with the machine's key.

#include <functional>
#include <string>

#include "support/bytes.h"
#include "support/task.h"

namespace varn::happy {

// Safe to call from any task; fails with the transport's or the bridge's error.
using HappyMachineRPC =
    std::function<support::Task<support::Bytes>(std::string machineID, std::string method, support::Bytes request)>;

}  // namespace varn::happy
