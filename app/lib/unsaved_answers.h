// Notes of the chat answers under way, so that the launch after a process whose answer arrived
// whole but could not be saved says so, rather than that the answer was interrupted. A note is
// an empty file in the folder "answers" of the data folder, named by the question's id, made
// once the question is saved (the disk took that, so it takes an empty file). An answer that
// could not be saved renames its note to say why, which asks no room of a full disk; an answer
// saved, whole or failed, removes it. What is left is read once at launch, then removed.
//
// Every failure here is ignored: a note not made or not renamed only leaves the launch's
// general words. Blocking file calls; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "actors/command/error.h"
#include "ids/uuid.h"

namespace qlmr::unsaved_answers {

// Before why, in the failure of an answer that arrived whole and could not be saved.
inline constexpr std::string_view arrived_not_saved = "the answer arrived but could not be saved: ";

// Before the answer to `question` is asked for.
void expect(const std::filesystem::path& data_dir, const ids::Uuid& question);

// The answer was saved, or the question needs no note any more.
void settle(const std::filesystem::path& data_dir, const ids::Uuid& question);

// The answer arrived whole, and saving it failed with `error`.
void not_saved(const std::filesystem::path& data_dir, const ids::Uuid& question, const actors::CommandError& error);

// At launch: the words for the answer to `question` when its note says it arrived but was not
// saved ("the disk is full"), else none.
[[nodiscard]] std::optional<std::string> unsaved_words(const std::filesystem::path& data_dir,
                                                       const ids::Uuid& question);

// At launch, once every question left unanswered has its failed answer: the notes go.
void clear(const std::filesystem::path& data_dir);

}  // namespace qlmr::unsaved_answers
