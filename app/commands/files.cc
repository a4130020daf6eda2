#include "commands/files.h"

#include <algorithm>
#include <expected>
#include <optional>
#include <filesystem>
#include <system_error>
#include <string>
#include <utility>

#include "actors/command/messages.h"
#include "commands/ask.h"
#include "commands/found.h"
#include "domain/matters/matter.h"
#include "infra/files/trusted_folder.h"
#include "infra/repository/matters.h"
#include "jsonio/writer.h"
#include "result/try.h"

namespace qlmr::commands {
namespace {

// The folder of the program's own files (its databases, logs and registry) or one inside it:
// trusting it would put them in front of the models as a matter's documents.
[[nodiscard]] bool within_data_folder(const AppState& state, const std::string& path) {
    if (state.connectors_dir.empty()) return false;
    std::error_code error;
    const std::filesystem::path data = std::filesystem::canonical(state.connectors_dir, error);
    if (error) return false;
    const std::filesystem::path folder = std::filesystem::canonical(path, error);
    if (error) return false;
    const auto [mismatch, unused] = std::ranges::mismatch(data, folder);
    return mismatch == data.end();
}

}  // namespace

Answer trust_matter_directory(const AppState& state, const ids::Uuid& matter_id, std::string path) {
    // The handle only proves the folder opens now; it is closed before the actor is asked, and
    // an unusable folder is reported before the matter's existence is looked at.
    if (auto folder = infra::files::check_trusted_folder(path); !folder) {
        return std::unexpected(infra::files::message(folder.error()));
    }
    if (within_data_folder(state, path)) return std::unexpected(std::string(data_folder_text));
    return ask_for_change(state, "trusted folder",
                          [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
                              return actors::command::message::TrustMatterDirectory{
                                  .matter_id = matter_id, .path = std::move(path), .reply = std::move(reply)};
                          });
}

namespace {

// The matter's trusted folder opened, or none when it has no folder.
[[nodiscard]] std::expected<std::optional<infra::files::TrustedFolder>, std::string> open_matter_folder(
    const AppState& state, const ids::Uuid& matter_id) {
    QLMR_TRY(found, found_or(infra::repository::find_matter(*state.read_pool, matter_id),
                             domain::matters::matter_not_found_message(matter_id)));
    if (!found.trusted_root) return std::nullopt;
    auto folder = infra::files::check_trusted_folder(*found.trusted_root);
    if (!folder) return std::unexpected(infra::files::message(folder.error()));
    return std::optional(std::move(*folder));
}

}  // namespace

Answer list_matter_files(const AppState& state, const ids::Uuid& matter_id) {
    QLMR_TRY(folder, open_matter_folder(state, matter_id));
    if (!folder) return std::string("[]");
    auto entries = infra::files::list_folder_files(*folder);
    if (!entries) return std::unexpected(infra::files::message(entries.error()));

    jsonio::Writer writer;
    writer.begin_array();
    for (const auto& entry : *entries) infra::files::write_file_entry(writer, entry);
    writer.end_array();
    return json_answer(writer);
}

Answer list_matter_subfolders(const AppState& state, const ids::Uuid& matter_id) {
    QLMR_TRY(folder, open_matter_folder(state, matter_id));
    if (!folder) return std::string("[]");
    auto found = infra::files::list_sub_folders(*folder);
    if (!found) return std::unexpected(infra::files::message(found.error()));
    jsonio::Writer writer;
    writer.begin_array();
    for (const auto& sub_folder : *found) {
        writer.begin_object();
        writer.key("name");
        writer.string(sub_folder.name);
        writer.key("fileCount");
        writer.unsigned_integer(sub_folder.file_count);
        writer.end_object();
    }
    writer.end_array();
    return json_answer(writer);
}

}  // namespace qlmr::commands
