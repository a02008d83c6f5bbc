#pragma once
// The JSON library itself (nlohmann::json), for .cpp files; headers that only
// name `Json` include support/json_fwd.h. Include this instead of
// <nlohmann/json.hpp>: the library's value type, its containers, its writer
// and its parser are declared extern here and compiled once, in
// support/json_library.cpp, instead of in every unit that uses them (they
// were about 8 % of the code the sanitized build generated).

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

// X is `extern template` here and `template` in support/json_library.cpp. The
// parser is the one for contiguous text (a string, a string_view, a char
// pointer); other inputs still instantiate their own.
#define VARN_JSON_LIBRARY_TEMPLATES(X)                                                               \
  X class nlohmann::basic_json<>;                                                                     \
  X class std::vector<nlohmann::json>;                                                                \
  X class std::map<std::string, nlohmann::json, std::less<>>;                                         \
  X class nlohmann::detail::serializer<nlohmann::json>;                                               \
  X class nlohmann::detail::json_ref<nlohmann::json>;                                                 \
  X class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;                                      \
  X class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;                             \
  X class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>; \
  X class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>; \
  X class nlohmann::detail::lexer<nlohmann::json,                                                     \
                                  nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  X class nlohmann::detail::parser<nlohmann::json,                                                    \
                                   nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

// The fuzz build (VARN_JSON_LIBRARY_INLINE) instantiates them in each unit
// again, so that the fuzzed libraries' coverage feedback sees into them.
#ifndef VARN_JSON_LIBRARY_INLINE
VARN_JSON_LIBRARY_TEMPLATES(extern template)
#endif
