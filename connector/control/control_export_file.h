#pragma once
// The doctor's export file: written beside its target and put in place
// without following a link, and the words and codes of a refused export.
// Private to the control library.

#include <optional>
#include <string>
#include <string_view>

#include "connector/control/control_socket_server.h"

namespace varn::connector::control_detail {

// Why an export was not written, and the system's error it was made of (0
// when none was).
struct ExportFailure {
  ExportRefusal refusal;
  int systemError = 0;
};

// Writes `bytes` at the absolute `path` (mode 0600): the folder is opened
// one folder at a time without following a link, and the file goes over a
// regular file there only when `replace`, else only where nothing is. None
// when written; a failed export leaves what was there whole.
std::optional<ExportFailure> writeExportFile(const std::string& path, const std::string& bytes, bool replace);

// The socket's own words for a refused export, where the application gave none.
std::string plainExportRefusal(ExportRefusal refusal, const std::string& path, const std::string& systemError);

// The answer's code for a refused export.
std::string_view exportRefusalCode(ExportRefusal refusal);

}  // namespace varn::connector::control_detail
