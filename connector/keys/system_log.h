#pragma once
// Where the stores of connector/keys/ write failures that have no caller to
// report to: one fixed-text entry each, at error or fault level, under the
// category of the store ("connector.file-keystore", "connector.keychain",
// "connector.push-slot", "connector.orgstate"). The entries carry no secret
// and no further fields.
//
// `systemLog()` writes them to the system log (syslog, ident
// "com.brindlewax.varntolm", the category before the message); tests pass a
// function of their own. Safe to call from any thread.

#include <functional>
#include <string_view>

#include "observability/log_record.h"

namespace varn::connector {

using KeyStoreSystemLog =
    std::function<void(observability::LogLevel level, std::string_view category, std::string_view message)>;

KeyStoreSystemLog systemLog();

}  // namespace varn::connector
