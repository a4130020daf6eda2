#include "commands/files.h"

#include <expected>
#include <string>
#include <utility>

#include "actors/command/messages.h"
#include "commands/ask.h"
#include "domain/matters/matter.h"
#include "infra/files/trusted_folder.h"
#include "infra/repository/matters.h"
#include "jsonio/writer.h"

namespace qlmr::commands {

Answer trust_matter_directory(const AppState& state, const ids::Uuid& matter_id, std::string path) {
    // The handle only proves the folder opens now; it is closed before the actor is asked, and
    // an unusable folder is reported before the matter's existence is looked at.
    if (auto folder = infra::files::check_trusted_folder(path); !folder) {
        return std::unexpected(infra::files::message(folder.error()));
    }
    return ask_for_change(state, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
        return actors::command::message::TrustMatterDirectory{
            .matter_id = matter_id, .path = std::move(path), .reply = std::move(reply)};
    });
}

Answer list_matter_files(const AppState& state, const ids::Uuid& matter_id) {
    auto found = infra::repository::find_matter(*state.read_pool, matter_id);
    if (!found) return std::unexpected(message(found.error()));
    if (!*found) return std::unexpected(domain::matters::matter_not_found_message(matter_id));
    if (!(*found)->trusted_root) return std::string("[]");

    auto folder = infra::files::check_trusted_folder(*(*found)->trusted_root);
    if (!folder) return std::unexpected(infra::files::message(folder.error()));
    auto entries = infra::files::list_folder_files(*folder);
    if (!entries) return std::unexpected(infra::files::message(entries.error()));

    jsonio::Writer writer;
    writer.begin_array();
    for (const auto& entry : *entries) infra::files::write_file_entry(writer, entry);
    writer.end_array();
    return json_answer(writer);
}

}  // namespace qlmr::commands
