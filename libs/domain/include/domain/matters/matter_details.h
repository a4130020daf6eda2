// The four editable details of a matter as the user interface sends them, for a new matter
// and for an edit: a JSON object with "title", "client", "governingLaw" and "jurisdictions",
// all required; other keys are skipped. Plain values; safe from any thread.
//
//   auto details = jsonio::Codec<MatterDetails>::read(arguments.at("details"));
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "domain/common/value_sets.h"
#include "jsonio/codec.h"

namespace domain::matters {

struct MatterDetails {
    std::string title;
    std::string client;
    Jurisdiction governing_law = Jurisdiction::In;
    std::vector<Jurisdiction> jurisdictions;
    friend bool operator==(const MatterDetails&, const MatterDetails&) = default;
};

// A new matter carries the same four details; its id, number and opening time come from the
// command actor.
using NewMatter = MatterDetails;

}  // namespace domain::matters

template <>
struct jsonio::Codec<domain::matters::MatterDetails> {
    [[nodiscard]] static std::expected<domain::matters::MatterDetails, Error> read(const Value& v);
};
