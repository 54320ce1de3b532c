/*
 * Throws OperationCancelled once the token's owner has called cancel(), for the long steps that
 * poll it.
 */
#include "core/CancellationToken.hpp"

#include "core/ArchiveModels.hpp"

namespace corvid {

void CancellationToken::throwIfCancelled() const {
    if (isCancelled()) {
        throw OperationCancelled();
    }
}

} // namespace corvid
