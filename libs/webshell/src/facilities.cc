/*
 * Finds the entry for a page command of the form prefix, facility, bar, command in the list of
 * facilities.
 */
#include "webshell/facilities.h"

#include <fmt/format.h>

#include "jsonio/codec.h"

namespace webshell {

// The result points into `facilities` and is valid only as long as that list is unchanged.
std::expected<const FacilityCommand*, std::string> find_facility_command(std::span<const Facility> facilities,
                                                                         std::string_view command) {
    const auto refused = [&] {
        return std::unexpected(fmt::format("command `{}` not allowed", jsonio::excerpt(command)));
    };
    if (!command.starts_with(facility_prefix)) return refused();
    const auto rest = command.substr(facility_prefix.size());
    // The first bar splits: "dialog|open" has it at 6 and gives "dialog" and "open".
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) return refused();
    const auto facility_name = rest.substr(0, bar);
    const auto command_name = rest.substr(bar + 1);
    for (const auto& facility : facilities) {
        if (facility.name != facility_name) continue;
        for (const auto& entry : facility.commands) {
            if (entry.name == command_name) return &entry;
        }
    }
    return refused();
}

}  // namespace webshell
