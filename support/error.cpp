#include "support/error.h"

namespace varn::support {

Error::Error(std::string domain, std::string code, long long value, std::string detail)
    : domain_(std::move(domain)), code_(std::move(code)), value_(value), detail_(std::move(detail)) {
  what_ = detail_.empty() ? code_ : code_ + ": " + detail_;
}

void Error::setDetail(std::string detail) {
  detail_ = std::move(detail);
  what_ = detail_.empty() ? code_ : code_ + ": " + detail_;
}

}  // namespace varn::support
