#pragma once
// The short correlation of a git request's id in the log: the first 12
// characters of a UUID's canonical text, else the first 4 bytes of the
// SHA-256 of the id in lower-case hex ("abc" gives "ba7816bf").

#include <string>
#include <string_view>

namespace varn::connector {

std::string gitRequestCorrelation(std::string_view requestID);

}  // namespace varn::connector
