#pragma once
// The makers that put production request handling into an engine
// (`EngineParts`): the concrete host page cache, frame ingress over the
// production handler table (`DeviceRequestTable`) and the engine's
// `RequestHandlers` (`EngineRequestHandlers`).
//
// The engine makes its host page cache before its components, so the
// component makers find the concrete cache behind `EngineCore::hostCache()`
// (`concreteHostPageCache`); the options reads run on it directly.

#include <memory>

#include "connector/engine/engine_config.h"

namespace varn::connector::page_cache {
class HostPageCache;
}

namespace varn::connector::lane {
class CreationOptionsReads;
}

namespace varn::connector::handlers {

// The engine's host page cache: a `page_cache::HostPageCache` on the engine's
// executor and clock.
std::function<std::shared_ptr<HostPageCache>(EngineCore&, const HostPageCacheConfig&)> hostPageCacheMaker();

// Frame ingress whose routing calls a `DeviceRequestTable` of the engine.
EngineParts::Make<FrameIngress> ingressMaker();

// `EngineRequestHandlers` of the engine.
EngineParts::Make<RequestHandlers> requestHandlersMaker();

// Sets the three makers above in `parts`.
void fillHandlerParts(EngineParts& parts);

// The engine's cache as the concrete cache `hostPageCacheMaker` made. Throws
// std::invalid_argument when the engine was built with another cache.
std::shared_ptr<page_cache::HostPageCache> concreteHostPageCache(EngineCore& core);

// The creation options reads over the engine's concrete cache.
std::shared_ptr<const lane::CreationOptionsReads> makeCreationOptionsReads(EngineCore& core);

}  // namespace varn::connector::handlers
