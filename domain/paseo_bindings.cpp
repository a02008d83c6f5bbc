#include "domain/paseo_bindings.h"

#include "domain/json_hooks_impl.h"

namespace varn::domain {

namespace PaseoThinkingWire {
VARN_DEFINE_FIELDS_JSON(Binding)
}  // namespace PaseoThinkingWire

namespace PaseoServiceTierWire {
VARN_DEFINE_FIELDS_JSON(Binding)
}  // namespace PaseoServiceTierWire

}  // namespace varn::domain
