/*
 * Keeps one file per question, whose name is the whole record. A note starts under the bare id;
 * settle removes it, or not_saved adds an ending for the fault, which unsaved_words turns back
 * into words through the same table. An empty data_dir makes every public function return at once,
 * so no relative path is touched.
 */
#include "lib/unsaved_answers.h"

#include <array>
#include <fstream>
#include <system_error>
#include <utility>

#include "lib/storage_fault.h"

namespace qlmr::unsaved_answers {

namespace {

constexpr std::string_view folder_name = "answers";

// What a renamed note's ending says: the fault, or (none) another failure of the event log.
constexpr std::array<std::pair<std::string_view, std::optional<StorageFault>>, 4> endings{{
    {".full", StorageFault::Full},
    {".read-only", StorageFault::ReadOnly},
    {".failing", StorageFault::Io},
    {".unsaved", std::nullopt},
}};

[[nodiscard]] std::string_view ending_for(const actors::CommandError& error) {
    const auto fault = storage_fault(error);
    // Two empty optionals compare equal, so an error that is no storage fault finds ".unsaved"
    // here.
    for (const auto& [ending, of] : endings) {
        if (of == fault) return ending;
    }
    return endings.back().first;
}

[[nodiscard]] std::filesystem::path note(const std::filesystem::path& data_dir, const ids::Uuid& question,
                                         std::string_view ending = {}) {
    return data_dir / folder_name / (question.to_string() + std::string(ending));
}

}  // namespace

void expect(const std::filesystem::path& data_dir, const ids::Uuid& question) {
    if (data_dir.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(data_dir / folder_name, ignored);
    // Opening the stream creates the file; nothing is written, and the destructor closes it.
    std::ofstream made(note(data_dir, question));
}

void settle(const std::filesystem::path& data_dir, const ids::Uuid& question) {
    if (data_dir.empty()) return;
    std::error_code ignored;
    // Removes the bare name only; a note already renamed by not_saved stays for the launch to
    // read.
    std::filesystem::remove(note(data_dir, question), ignored);
}

void not_saved(const std::filesystem::path& data_dir, const ids::Uuid& question, const actors::CommandError& error) {
    if (data_dir.empty()) return;
    std::error_code ignored;
    // Without a bare note the rename fails and no note appears.
    std::filesystem::rename(note(data_dir, question), note(data_dir, question, ending_for(error)), ignored);
}

std::optional<std::string> unsaved_words(const std::filesystem::path& data_dir, const ids::Uuid& question) {
    if (data_dir.empty()) return std::nullopt;
    for (const auto& [ending, fault] : endings) {
        std::error_code ignored;
        // Only names with an ending are tried, so a bare note, left when no outcome was noted,
        // yields no words.
        if (std::filesystem::exists(note(data_dir, question, ending), ignored)) {
            return std::string(arrived_not_saved) +
                   std::string(fault ? storage_fault_text(*fault) : "the event log could not be written");
        }
    }
    return std::nullopt;
}

void clear(const std::filesystem::path& data_dir) {
    if (data_dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(data_dir / folder_name, ignored);
}

}  // namespace qlmr::unsaved_answers
