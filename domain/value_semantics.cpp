/*
 * Sends text equality, hashing and ordering through the canonical helpers; byte-equal texts skip
 * the canonical comparison, being equal already.
 */
#include "domain/value_semantics.h"

#include "support/text.h"

namespace varn::domain {

bool textEquals(std::string_view a, std::string_view b) { return a == b || support::canonicalEquals(a, b); }

std::size_t textHash(std::string_view text) { return support::canonicalHash(text); }

bool textLess(std::string_view a, std::string_view b) { return support::canonicalCompare(a, b) < 0; }

}  // namespace varn::domain
