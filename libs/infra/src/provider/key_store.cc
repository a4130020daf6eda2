/*
 * Turns a key store error into text, its kind choosing the prefix; a value outside the enum gives
 * the bare detail.
 */
#include "infra/provider/key_store.h"

namespace infra::provider {

std::string message(const KeyStoreError& error) {
    switch (error.kind) {
        case KeyStoreError::Kind::Unavailable: return "key store unavailable: " + error.detail;
        case KeyStoreError::Kind::Backend: return "key store backend error: " + error.detail;
    }
    return error.detail;
}

}  // namespace infra::provider
