/*
 * Reduces a caught exception to a short name and logs it under the place that caught it.
 * `caughtErrorFields` decides whether there is anything to report, and `logCaughtError` writes
 * only when it returns fields.
 */
#include "observability/caught_error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "observability/logger.h"
#include "support/error.h"
#include "support/task.h"

namespace varn::observability {

std::string errorTypeName(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its result with `malloc`, hence `std::free`; if it fails, the mangled
  // name is returned.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string caughtErrorCode(const std::exception& error) {
  if (const auto* own = dynamic_cast<const support::Error*>(&error)) return own->code();
  // Through a reference to a polymorphic type, `typeid` gives the thrown type, not
  // `std::exception`.
  return errorTypeName(typeid(error));
}

std::optional<LogFields> caughtErrorFields(std::string_view where, const std::exception_ptr& error,
                                           const CaughtErrorCode& code) {
  if (!error || support::isCancellation(error)) return std::nullopt;
  std::string text;
  try {
    // An `exception_ptr` cannot be inspected directly; rethrowing it here lets the handlers below
    // see the object.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = code ? code(e) : caughtErrorCode(e);
  } catch (...) {
    text = "unknown";  // not an exception type: nothing more to name
  }
  return LogFields{{"where", public_(std::string(where))}, {"err", public_(std::move(text))}};
}

void logCaughtError(const Logger& logger, std::string_view message, std::string_view where,
                    const std::exception_ptr& error, const CaughtErrorCode& code) {
  std::optional<LogFields> fields = caughtErrorFields(where, error, code);
  if (fields) logger.warning(message, std::nullopt, std::move(*fields));
}

}  // namespace varn::observability
