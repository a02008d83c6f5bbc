// The one instantiation of the JSON library's common templates
// (support/json_library.h declares them extern everywhere else).
#include "support/json_library.h"

VARN_JSON_LIBRARY_TEMPLATES(template)
