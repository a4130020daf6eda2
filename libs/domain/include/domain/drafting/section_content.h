// The content of one draft section as the read model returns it and the draft aggregate keeps
// it: its latest run state with the failure, its last good text, and whether that text is the
// lawyer's own (a run over it would replace it). A run that starts or fails keeps the text
// and the mark; only a drafted answer or the lawyer's edit replaces them. A plain value.
#pragma once

#include <optional>
#include <string>

#include "domain/common/value_sets.h"
#include "ids/uuid.h"

namespace domain::drafting {

struct SectionContent {
    ids::Uuid section_id;
    RunState state = RunState::Pending;
    std::optional<std::string> text;   // the last drafted or edited text, in any state
    std::optional<std::string> error;  // present in state error
    bool edited = false;               // the text was written by hand, not drafted
    friend bool operator==(const SectionContent&, const SectionContent&) = default;
};

}  // namespace domain::drafting
