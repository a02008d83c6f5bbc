#include "connector/peer/peer_internal.h"

#include "store/tolm_store.h"
#include "support/error.h"
#include "support/utf8.h"

namespace varn::connector::peer_detail {

using domain::ReceiptState;

support::Bytes textBytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }

ReceiptState receiptOf(const support::Bytes& receipt) {
  const std::string text = support::sanitizeUtf8(std::string(receipt.begin(), receipt.end()));
  return support::enumFromRaw<ReceiptState>(text).value_or(ReceiptState::pending);
}

JournaledReceipt storedAs(ReceiptState state, bool rejected) {
  return JournaledReceipt{textBytes(support::rawValue(state)), rejected};
}

std::optional<JournaledReceipt> failureReceipt(const std::exception_ptr& failure, bool notAttachedRefuses,
                                               ReceiptState refusedAs) {
  if (support::isCancellation(failure)) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const support::Error& error) {
    if (error.is(store::TolmError::controlUnavailable) ||
        (notAttachedRefuses && error.is(store::TolmError::notAttached))) {
      return storedAs(refusedAs, refusedAs == ReceiptState::rejected);
    }
  } catch (...) {
    // Any other failure: expired below.
  }
  return storedAs(ReceiptState::expired, true);
}

ReceiptState answered(const JournaledOutcome& outcome) {
  if (std::holds_alternative<journaled::InFlight>(outcome)) return ReceiptState::pending;
  if (const auto* done = std::get_if<journaled::Completed>(&outcome)) return receiptOf(done->receipt);
  const auto& ran = std::get<journaled::Ran>(outcome);
  if (ran.finishError) std::rethrow_exception(ran.finishError);
  if (!ran.stored) return ReceiptState::pending;
  return receiptOf(ran.stored->receipt);
}

}  // namespace varn::connector::peer_detail
