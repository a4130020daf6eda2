// The document commands: attach files of a matter's trusted folder, detach them, extract
// their text, read them back, and the two quote look-ups over text runs. Changes go to the
// command actor; queries read the read model; files are reached only beneath the trusted
// folder's handle. Called by the dispatcher from any task thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/context.h"
#include "ids/uuid.h"

namespace qlmr::commands {

[[nodiscard]] Answer attach_document(const AppState& state, const ids::Uuid& matter_id, std::string source_path);
[[nodiscard]] Answer attach_all_documents(const AppState& state, const ids::Uuid& matter_id);
[[nodiscard]] Answer detach_document(const AppState& state, const ids::Uuid& document_id);
// Looks the document up, then queues its extraction and returns: the job reads the file,
// extracts its text within the extraction limits, records the outcome and answers through
// `done`. The text is read back through get_document.
void extract_document(const AppState& state, const ids::Uuid& document_id, Completion done);
// `with_paragraphs` false (the default is true) lists each extraction without its paragraphs:
// the outcome with "paragraphCount" and "tokens" (the size the runs judge the document by) in
// their place, so that a screen of rows is not sent the room's text.
[[nodiscard]] Answer list_documents(const AppState& state, const ids::Uuid& matter_id,
                                    std::optional<bool> with_paragraphs = std::nullopt);
[[nodiscard]] Answer get_document(const AppState& state, const ids::Uuid& document_id,
                                  std::optional<bool> with_paragraphs = std::nullopt);
// The file's bytes as a JSON array of numbers; files over 64 MiB are refused before reading.
[[nodiscard]] Answer read_document_bytes(const AppState& state, const ids::Uuid& document_id);

// What a citation's check finds of `quote` in the runs (the paragraphs the document view shows),
// or null: the view opened from a citation marks nothing the chat would not call found. Find in
// the view keeps its own matching.
[[nodiscard]] Answer locate_quote_in_runs(std::vector<std::string> runs, std::string quote);
[[nodiscard]] Answer find_in_runs(std::vector<std::string> runs, std::string needle);

}  // namespace qlmr::commands
