#pragma once
// One fuzz input through one of the configuration readers or the catalog
// decoder; shared by the libFuzzer targets and the corpus replay test.
//
// A reader must answer (it never throws); a model or endpoint it answers is
// never a string holding U+FFFD from a JSON file. The catalog decoder must
// decode or refuse with `support::DecodeError`, and a decoded catalog must
// survive writing and reading again. `fault` is empty when all held.

#include <string>
#include <string_view>

namespace varn::agent_configs::fuzz {

enum class Reader { dodiv, claude, gemini, opencode, catalog };

struct Outcome {
  bool decoded = false;  // the catalog decoded, or the reader found something
  std::string fault;
};

Outcome replay(Reader reader, std::string_view input);
const char* readerName(Reader reader);

}  // namespace varn::agent_configs::fuzz
