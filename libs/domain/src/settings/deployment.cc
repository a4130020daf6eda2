/*
 * Compares provider selections and moves deployment settings to and from JSON. A provider
 * selection can be read and written; role selections and whole settings are only written here. The
 * settings writer nests the others: it hands each role entry to that entry's codec, which passes
 * the selection on to write_field.
 */
#include "domain/settings/deployment.h"

#include <algorithm>

#include "result/try.h"

namespace domain::settings {

bool is_known_provider(std::string_view provider) {
    return std::ranges::find(known_provider_ids, provider) != known_provider_ids.end();
}

// Two absent selections are equal, and an absent one differs from one that is set. Past the first
// line both hold a value, so the dereferences below it are valid.
bool selection_equals(const std::optional<ProviderSelection>& a, const std::optional<ProviderSelection>& b) {
    if (!a || !b) return !a && !b;
    return a->provider == b->provider && a->model == b->model;
}

}  // namespace domain::settings

namespace jsonio {

using domain::settings::DeploymentSettings;
using domain::settings::ProviderSelection;
using domain::settings::RoleSelection;

std::expected<ProviderSelection, Error> Codec<ProviderSelection>::read(const Value& v) {
    ProviderSelection s;
    QLMR_TRY_VOID(read_struct(v, "ProviderSelection", {field("provider", s.provider), field("model", s.model)}));
    return s;
}

void Codec<ProviderSelection>::write(Writer& w, const ProviderSelection& s) {
    w.begin_object();
    write_field(w, "provider", s.provider);
    write_field(w, "model", s.model);
    w.end_object();
}

void Codec<RoleSelection>::write(Writer& w, const RoleSelection& s) {
    w.begin_object();
    write_field(w, "role", s.role);
    write_field(w, "selection", s.selection);
    w.end_object();
}

void Codec<DeploymentSettings>::write(Writer& w, const DeploymentSettings& s) {
    w.begin_object();
    write_field(w, "modelTier", s.model_tier);
    write_field(w, "providerSelection", s.provider_selection);
    // By hand: the list codec asks for a reader, and role selections have none.
    w.key("roleSelections");
    // The array keeps the order of the vector, which apply_settings_event sorts from the oldest
    // choice to the latest.
    w.begin_array();
    for (const RoleSelection& role : s.role_selections) Codec<RoleSelection>::write(w, role);
    w.end_array();
    write_field(w, "corpusMode", s.corpus_mode);
    w.end_object();
}

}  // namespace jsonio
