#include "connector/handlers/handler_parts.h"

#include <stdexcept>
#include <utility>

#include "connector/engine/engine_core.h"
#include "connector/handlers/device_request_table.h"
#include "connector/handlers/engine_request_handlers.h"
#include "connector/ingress/engine_frame_ingress.h"
#include "connector/lane/creation_options_reads.h"
#include "connector/page_cache/host_page_cache.h"

namespace varn::connector::handlers {

std::function<std::shared_ptr<HostPageCache>(EngineCore&, const HostPageCacheConfig&)> hostPageCacheMaker() {
  return [](EngineCore& core, const HostPageCacheConfig& config) -> std::shared_ptr<HostPageCache> {
    return std::make_shared<page_cache::HostPageCache>(core.executor(), core.clock(), config);
  };
}

EngineParts::Make<FrameIngress> ingressMaker() {
  return EngineFrameIngress::maker([](EngineCore& core) -> std::unique_ptr<DeviceRequestHandlers> {
    return std::make_unique<DeviceRequestTable>(core, makeCreationOptionsReads(core), concreteHostPageCache(core));
  });
}

EngineParts::Make<RequestHandlers> requestHandlersMaker() {
  return [](EngineCore& core) -> std::unique_ptr<RequestHandlers> {
    return std::make_unique<EngineRequestHandlers>(core);
  };
}

void fillHandlerParts(EngineParts& parts) {
  parts.hostPageCache = hostPageCacheMaker();
  parts.ingress = ingressMaker();
  parts.requestHandlers = requestHandlersMaker();
}

std::shared_ptr<page_cache::HostPageCache> concreteHostPageCache(EngineCore& core) {
  auto cache = std::dynamic_pointer_cast<page_cache::HostPageCache>(core.hostCache());
  if (!cache) {
    throw std::invalid_argument("the production request handlers need the engine built with the host page cache");
  }
  return cache;
}

std::shared_ptr<const lane::CreationOptionsReads> makeCreationOptionsReads(EngineCore& core) {
  std::shared_ptr<page_cache::HostPageCache> cache = concreteHostPageCache(core);
  return std::make_shared<const lane::CreationOptionsReads>(core.weak_from_this(), cache, cache);
}

}  // namespace varn::connector::handlers
