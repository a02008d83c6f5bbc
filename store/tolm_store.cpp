// Making a store. Its operations are defined beside the steps they run
// (store/tolm_store_*.cpp); each hops onto the actor's strand.

#include "store/tolm_store.h"

#include "store/tolm_store_impl.h"

namespace varn::store {

std::shared_ptr<TolmStore> TolmStore::make(const support::Executor& executor, std::shared_ptr<support::Clock> clock,
                                           support::Duration pruneGracePeriod, ReceiptBook permissionReceipts,
                                           std::optional<PermissionReceiptWriter> permissionReceiptWriter) {
  auto impl = std::make_shared<Impl>(executor, std::move(clock), pruneGracePeriod, std::move(permissionReceipts),
                                     std::move(permissionReceiptWriter));
  return std::shared_ptr<TolmStore>(new TolmStore(std::move(impl)));
}

TolmStore::TolmStore(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TolmStore::~TolmStore() = default;

}  // namespace varn::store
