/*
 * Checks a provider key by asking that provider for its model list with it. Success means the
 * provider took the key; otherwise the failed request is sorted into an unknown provider, a
 * verification that failed for a stated reason, or a provider that could not be reached.
 */
#include "infra/verifier/key_verifier.h"

#include <string>

#include "infra/provider/model_list.h"
#include "infra/verifier/provider_key_verifier.h"
#include "tavix-llm/failure.h"
#include "tavix-protocol/tool.h"

namespace infra::verifier {

using provider::ProviderError;
namespace tl = tavix::llm;

std::expected<void, ProviderError> ProviderKeyVerifier::verify(std::string_view provider_id, std::string_view key) {
    const provider::ProviderEntry* entry = provider::find_provider(provider_id);
    if (entry == nullptr) return std::unexpected(ProviderError(provider::UnknownProvider{std::string(provider_id)}));
    auto body = provider::request_model_list(*entry, key);
    if (body) {
        // Parsed only to be sure the answer is a model list; what it holds does not matter.
        (void)provider::parse_model_list(*entry, *body);
        return {};
    }
    // Refers into body, which outlives each use below.
    const auto& failure = body.error();
    std::string text = tavix::protocol::message(failure.error);
    using provider::KeyCheckFailure;
    // Builds the error for each case where an answer or the key itself is at fault; only the
    // reason varies, while text, provider and status are shared.
    const auto refused = [&](KeyCheckFailure why) {
        return std::unexpected(ProviderError(provider::VerificationFailed{
            .detail = text, .provider = std::string(entry->id), .failure = why, .status = failure.status}));
    };
    switch (failure.failure) {
        // A refusal without a status is a key that no header could carry.
        case tl::ModelListFailure::Refused:
            // Tested first, because the two checks after it sort refusals that a provider really
            // sent.
            if (failure.status == 0) return refused(KeyCheckFailure::Unusable);
            if (tl::provider_refused_key(failure.error)) return refused(KeyCheckFailure::KeyRefused);
            return refused(tl::provider_busy(failure.error) ? KeyCheckFailure::Busy : KeyCheckFailure::Status);
        case tl::ModelListFailure::NotJson:
            // Tells an answer cut off on the way from one that arrived but was not a list.
            return refused(failure.error.failure == tl::CallFailure::BrokeOff ? KeyCheckFailure::BrokeOff
                                                                              : KeyCheckFailure::NotAList);
        // The provider never saw the key, so this says nothing about it and ends as Unreachable
        // below.
        case tl::ModelListFailure::NotSent: break;
        case tl::ModelListFailure::TooLong: return {};  // the provider took the key
    }
    return std::unexpected(ProviderError(provider::Unreachable{std::string(entry->id), text}));
}

}  // namespace infra::verifier
