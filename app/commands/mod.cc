/*
 * Maps each command name to the function that carries it out and turns the call's JSON arguments
 * into that function's typed parameters. A table row pairs a name and a body with typed keys; the
 * row's runner decodes the keys in order, checks the state where the body needs it, calls the body
 * and passes its result to the Completion. The dispatcher looks the name up on the calling thread
 * and spawns the runner as a task, so decoding errors come back as answers, not as return values.
 * The table is built on first use and not changed afterwards, so threads read it without a lock.
 */
#include "commands/mod.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/chat.h"
#include "commands/connectors.h"
#include "commands/documents.h"
#include "commands/draft.h"
#include "commands/draft_export.h"
#include "commands/draft_run.h"
#include "commands/files.h"
#include "commands/matters.h"
#include "commands/ocr.h"
#include "commands/review.h"
#include "commands/run_stop.h"
#include "commands/selection.h"
#include "commands/settings.h"
#include "commands/system.h"
#include "commands/tabular.h"
#include "commands/tabular_export.h"
#include "commands/tabular_run.h"
#include "commands/updates.h"
#include "commands/workflows.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "domain/matters/matter_details.h"
#include "domain/settings/deployment.h"
#include "ids/uuid.h"
#include "jsonio/arguments.h"
#include "jsonio/codec.h"
#include "result/try.h"

namespace qlmr::commands {
namespace {

// The workflow columns: each element is a column object or the array [id, name, prompt,
// format]. It is the column list itself, so a body takes it as one.
struct WorkflowColumns : std::vector<domain::TabularColumn> {};

}  // namespace
}  // namespace qlmr::commands

// The specialisation has to stand before the table, whose `key<WorkflowColumns>` makes the
// compiler look for it; that is why the command namespace is closed and opened again around it.
// WorkflowColumns being a type of its own keeps the array form of a column to that one argument: a
// plain vector of columns would select another codec.
template <>
struct jsonio::Codec<qlmr::commands::WorkflowColumns> {
    // Stops at the first element that cannot be read and returns that element's error, so no
    // partial list reaches the command. An empty array gives an empty list; the number of columns
    // is not checked here.
    [[nodiscard]] static std::expected<qlmr::commands::WorkflowColumns, Error> read(const Value& v) {
        if (v.kind() != Value::Kind::Array) return std::unexpected(invalid_type(v, "a sequence"));
        qlmr::commands::WorkflowColumns columns;
        columns.reserve(v.items().size());
        for (const Value& item : v.items()) {
            // On failure QLMR_TRY returns the error from `read` itself, and the columns gathered
            // so far are dropped.
            QLMR_TRY(column, read_column(item));
            columns.push_back(std::move(column));
        }
        return columns;
    }

private:
    [[nodiscard]] static std::expected<domain::TabularColumn, Error> read_column(const Value& v) {
        // Anything but an array goes to the column's own codec, so an element of a wrong kind,
        // such as a number, gets that codec's error and not one about four elements.
        if (v.kind() != Value::Kind::Array) return Codec<domain::TabularColumn>::read(v);
        const auto& items = v.items();
        // Exactly four: [id, name, prompt] is refused with "found 3", and a fifth element is
        // refused too rather than ignored. The check also keeps the indices 0 to 3 below in range.
        if (items.size() != 4) {
            return std::unexpected(
                invalid_value(v, fmt::format("struct TabularColumn with 4 elements, found {}", items.size())));
        }
        // Position alone gives each element its meaning. Name and prompt are both strings, so
        // swapping their indices would still compile and would store each in the other's place.
        QLMR_TRY(id, Codec<ids::Uuid>::read(items[0]));
        QLMR_TRY(name, Codec<std::string>::read(items[1]));
        QLMR_TRY(prompt, Codec<std::string>::read(items[2]));
        QLMR_TRY(format, Codec<domain::ColumnFormat>::read(items[3]));
        return domain::TabularColumn{id, std::move(name), std::move(prompt), format};
    }
};

namespace qlmr::commands {
namespace {

// `StateAnswersLater`: the body receives the state and the invocation's Completion and
// answers through it, possibly after it has returned.
enum class Receives { Nothing, State, App, StateAndApp, StateAnswersLater };

// One argument key; `T` is the body's parameter type. An optional `T` may be absent or null.
template <class T>
struct Key {
    // A view, not a copy: the rows pass string literals, which last as long as the program. A key
    // made from a temporary string would dangle once the row's runner had stored it.
    std::string_view name;
};

// `T` cannot be deduced from the name, so each row states it, and it must convert to the parameter
// at the same position in the body.
template <class T>
[[nodiscard]] constexpr Key<T> key(std::string_view name) {
    return Key<T>{name};
}

using jsonio::argument_error;

// Returns the decoded value or the finished error text, already naming the command and the key.
// For `get_document`, leaving out `withParagraphs` gives an empty optional, while leaving out
// `documentId` gives "missing required key".
template <class T>
[[nodiscard]] std::expected<T, std::string> decode_key(std::string_view command, const jsonio::Value& args,
                                                       const Key<T>& key) {
    // A key given twice counts as its last entry, as in a map built from the text; anything
    // but an object counts as an empty object.
    const jsonio::Value* value = jsonio::last_member(args, key.name);
    // A null pointer means the key is absent. A key present with a JSON null is a different case:
    // it goes on to the codec of `T`, which decides.
    if (value == nullptr) {
        // Decided at compile time, so `T()` is demanded of optional types alone; a required type
        // needs no default constructor.
        if constexpr (jsonio::is_optional<T>) {
            return T();
        } else {
            return std::unexpected(argument_error(command, key.name, "missing required key"));
        }
    }
    auto decoded = jsonio::Codec<T>::read(*value);  // an optional's codec reads null as empty
    if (!decoded) return std::unexpected(argument_error(command, key.name, message(decoded.error())));
    return std::move(*decoded);
}

// Decodes every key in order into `slots`; the first failure stops it.
template <class... Ts, std::size_t... I>
[[nodiscard]] std::optional<std::string> decode_keys(std::string_view command, const jsonio::Value& args,
                                                     std::tuple<std::optional<Ts>...>& slots,
                                                     const std::tuple<Key<Ts>...>& keys, std::index_sequence<I...>) {
    // Stays empty when every key decodes, so the caller's test of the returned optional is true
    // exactly on failure.
    std::optional<std::string> failure;
    // The && fold goes on while this returns true. If both keys of `edit_matter` are bad, only
    // `matterId`, the first in the row, is reported. For a row without keys the fold is empty and
    // the lambda is never called, hence the attribute.
    [[maybe_unused]] const auto decode_one = [&]<std::size_t N>() {
        auto decoded = decode_key(command, args, std::get<N>(keys));
        if (!decoded) {
            failure = std::move(decoded.error());
            return false;
        }
        // The slot wraps the parameter type in an optional, so a type without a default
        // constructor can wait in the tuple. For an optional parameter the two nest: the outer one
        // is filled even when the inner one is empty.
        std::get<N>(slots).emplace(std::move(*decoded));
        return true;
    };
    (void)(... && decode_one.template operator()<I>());
    return failure;
}

using Runner = std::function<void(const Context&, const jsonio::Value&, Completion)>;

// The name is compared by the dispatcher; the runner holds its own copies of the name, body and
// keys and needs nothing else from the row that made it.
struct Entry {
    std::string_view name;
    Runner run;
};

// One row of the table: the body is called with the state and/or the handle as `R` says,
// then the decoded arguments in key order.
template <Receives R, class Body, class... Ts>
[[nodiscard]] Entry row(std::string_view name, Body body, Key<Ts>... keys) {
    // Everything is captured by value, since the Entry outlives the call to `row`. The lambda is
    // not mutable, so several tasks may run the same entry at once without changing it.
    return Entry{
        name, [name, body, keys = std::tuple<Key<Ts>...>(keys...)](const Context& context, const jsonio::Value& args,
                                                                   Completion done) {
            // Local to the call: two runs of one command at the same time never share decoded
            // arguments.
            std::tuple<std::optional<Ts>...> slots;
            // Arguments are decoded before the state is checked, so a call with a bad key gets the
            // error about the key even when the state is missing too.
            if (auto failure = decode_keys(name, args, slots, keys, std::index_sequence_for<Ts...>{})) {
                return done(std::unexpected(std::move(*failure)));
            }
            // The kinds whose branch below dereferences `context.state`; a new kind that uses it
            // must be added here. `context.app` needs no such test, because the dispatcher has
            // already used it to spawn this task.
            constexpr bool needs_state =
                R == Receives::State || R == Receives::StateAndApp || R == Receives::StateAnswersLater;
            // Reported in the form of an argument error with "state" as the key, so the page gets
            // an ordinary failure answer.
            if (needs_state && !context.state) {
                return done(std::unexpected(argument_error(name, "state", "the application state is not available")));
            }
            // Every slot is filled by now, because a failed decoding has returned above. That is
            // what allows `*slot` without a test, and moving from it, as the slots are not read
            // again.
            std::apply(
                [&](auto&... slot) {
                    // Only the branch for `R` is compiled, so a body has to fit that one call. A
                    // row whose kind, key types or key count do not suit its body fails to
                    // compile.
                    if constexpr (R == Receives::Nothing) {
                        done(body(std::move(*slot)...));
                    } else if constexpr (R == Receives::State) {
                        done(body(*context.state, std::move(*slot)...));
                    } else if constexpr (R == Receives::App) {
                        done(body(*context.app, std::move(*slot)...));
                    } else if constexpr (R == Receives::StateAndApp) {
                        done(body(*context.state, *context.app, std::move(*slot)...));
                    } else {
                        // The Completion goes last and is moved, so the duty to answer passes to
                        // the body and nothing here may answer after it. In the other branches the
                        // body's return value is the answer, and the body holds this task's thread
                        // until it returns.
                        body(*context.state, std::move(*slot)..., std::move(done));
                    }
                },
                slots);
        }};
}

using ids::Uuid;
using std::optional;
using std::string;
using std::vector;
// Short names for three of the kinds; rows of the other two write `Receives::` in full.
constexpr auto State = Receives::State;
constexpr auto App = Receives::App;
constexpr auto Nothing = Receives::Nothing;

// Adding a command means adding a row and raising `command_count`. Key names must match the page's
// spelling exactly, and keys follow the body's parameter order: `remove_column` takes two Uuids,
// so swapping `tableId` and `columnId` would compile and pass each as the other. The braced list
// copies its entries into the vector, so a body must be copyable.
[[nodiscard]] std::vector<Entry> make_table() {
    return {
        row<State>("list_matters", list_matters),
        row<State>("get_matter", get_matter, key<Uuid>("matterId")),
        row<State>("create_matter", create_matter, key<domain::matters::NewMatter>("new")),
        row<State>("edit_matter", edit_matter, key<Uuid>("matterId"), key<domain::matters::MatterDetails>("details")),
        row<State>("reopen_matter", reopen_matter, key<Uuid>("matterId")),
        // The status also reads the shell's configuration.
        row<Receives::StateAndApp>("get_system_status", get_system_status),
        row<App>("check_update_fallback", check_update_fallback),
        row<State>("list_model_roles", list_model_roles),
        row<State>("propose_routing", propose_routing, key<string>("provider"), key<string>("model"),
                   key<RoutingIntent>("intent")),
        row<App>("reveal_logs", reveal_logs),
        row<State>("list_activity", list_activity),
        row<State>("close_matter", close_matter, key<Uuid>("matterId")),
        row<State>("get_close_question", get_close_question, key<Uuid>("matterId")),
        row<State>("delete_matter", delete_matter, key<Uuid>("matterId")),
        row<State>("attach_document", attach_document, key<Uuid>("matterId"), key<string>("sourcePath")),
        row<State>("attach_all_documents", attach_all_documents, key<Uuid>("matterId")),
        row<State>("detach_document", detach_document, key<Uuid>("documentId")),
        // Answers when its extraction has run, without holding a command thread meanwhile.
        row<Receives::StateAnswersLater>("extract_document", extract_document, key<Uuid>("documentId")),
        // Reads the scan's pages on the shell's task pool.
        row<Receives::StateAndApp>("ocr_document", ocr_document, key<Uuid>("documentId")),
        row<State>("list_documents", list_documents, key<Uuid>("matterId"), key<optional<bool>>("withParagraphs")),
        row<State>("get_document", get_document, key<Uuid>("documentId"), key<optional<bool>>("withParagraphs")),
        row<State>("read_document_bytes", read_document_bytes, key<Uuid>("documentId")),
        row<Nothing>("locate_quote_in_runs", locate_quote_in_runs, key<vector<string>>("runs"), key<string>("quote")),
        row<Nothing>("find_in_runs", find_in_runs, key<vector<string>>("runs"), key<string>("needle")),
        row<State>("trust_matter_directory", trust_matter_directory, key<Uuid>("matterId"), key<string>("path")),
        row<State>("list_matter_files", list_matter_files, key<Uuid>("matterId")),
        row<State>("list_matter_subfolders", list_matter_subfolders, key<Uuid>("matterId")),
        row<State>("list_review_rows", list_review_rows, key<Uuid>("matterId")),
        row<State>("get_chat_thread", get_chat_thread, key<Uuid>("matterId")),
        // Answers once the turn task has started; the task runs on the shell's task pool.
        row<Receives::StateAndApp>("send_chat_message", send_chat_message, key<Uuid>("matterId"),
                                   key<string>("content"), key<optional<bool>>("sendAnyway")),
        row<State>("get_chat_scope", get_chat_scope, key<Uuid>("matterId")),
        row<State>("set_chat_scope", set_chat_scope, key<Uuid>("matterId"), key<vector<Uuid>>("documentIds")),
        row<State>("get_deployment_settings", get_deployment_settings),
        row<State>("set_model_tier", set_model_tier, key<domain::ModelTier>("tier")),
        row<State>("set_provider_selection", set_provider_selection,
                   key<domain::settings::ProviderSelection>("selection")),
        row<State>("set_role_selection", set_role_selection, key<domain::ModelRole>("role"),
                   key<optional<domain::settings::ProviderSelection>>("selection")),
        row<State>("list_connectors", list_connectors),
        row<State>("add_connector", add_connector, key<string>("name"), key<string>("url"),
                   key<optional<string>>("tokenHeader")),
        row<State>("remove_connector", remove_connector, key<string>("name")),
        row<State>("set_connector_enabled", set_connector_enabled, key<string>("name"), key<bool>("enabled")),
        row<State>("set_connector_token", set_connector_token, key<string>("name"), key<string>("token")),
        row<State>("delete_connector_token", delete_connector_token, key<string>("name")),
        // Answers before the server's session is ended.
        row<Receives::StateAnswersLater>("list_connector_tools", list_connector_tools, key<string>("name")),
        row<State>("set_corpus_mode", set_corpus_mode, key<domain::CorpusMode>("mode")),
        row<State>("list_provider_key_states", list_provider_key_states),
        row<State>("list_provider_models", list_provider_models, key<string>("provider")),
        row<State>("set_provider_key", set_provider_key, key<string>("provider"), key<string>("key")),
        row<State>("delete_provider_key", delete_provider_key, key<string>("provider")),
        row<State>("create_workflow", create_workflow, key<string>("name"), key<string>("body")),
        row<State>("rename_workflow", rename_workflow, key<Uuid>("id"), key<string>("name")),
        row<State>("edit_workflow_body", edit_workflow_body, key<Uuid>("id"), key<string>("body")),
        row<State>("set_workflow_columns", set_workflow_columns, key<Uuid>("id"), key<WorkflowColumns>("columns")),
        row<State>("save_table_as_workflow", save_table_as_workflow, key<Uuid>("tableId"), key<string>("name"),
                   key<string>("body")),
        row<State>("start_table_from_workflow", start_table_from_workflow, key<Uuid>("matterId"),
                   key<Uuid>("workflowId")),
        row<State>("delete_workflow", delete_workflow, key<Uuid>("id")),
        row<State>("list_workflows", list_workflows),
        row<State>("get_workflow", get_workflow, key<Uuid>("id")),
        // Runs the rows' model calls on the shell's task pool.
        row<Receives::StateAndApp>("run_table", run_table, key<Uuid>("tableId"), key<optional<bool>>("onlyNotAnswered"),
                                   key<optional<bool>>("sendAnyway")),
        row<State>("stop_run", stop_run, key<Uuid>("id")),
        row<State>("create_table", create_table, key<Uuid>("matterId"), key<string>("name")),
        row<State>("add_column", add_column, key<Uuid>("tableId"), key<string>("name"), key<string>("prompt"),
                   key<domain::ColumnFormat>("format")),
        row<State>("remove_column", remove_column, key<Uuid>("tableId"), key<Uuid>("columnId")),
        row<State>("list_tables", list_tables, key<Uuid>("matterId")),
        row<State>("get_grid", get_grid, key<Uuid>("tableId")),
        row<State>("export_table", export_table, key<Uuid>("tableId"), key<ExportFormat>("format"),
                   key<string>("path")),
        // Runs its section requests on the shell's task pool.
        row<Receives::StateAndApp>("run_draft", run_draft, key<Uuid>("draftId"), key<optional<bool>>("onlyNotDrafted"),
                                   key<optional<bool>>("sendAnyway")),
        row<State>("create_draft", create_draft, key<Uuid>("matterId"), key<string>("title")),
        row<State>("set_draft_brief", set_draft_brief, key<Uuid>("draftId"), key<string>("brief")),
        row<State>("set_draft_documents", set_draft_documents, key<Uuid>("draftId"), key<vector<Uuid>>("documentIds")),
        row<State>("add_section", add_section, key<Uuid>("draftId"), key<string>("title"), key<string>("brief")),
        row<State>("remove_section", remove_section, key<Uuid>("draftId"), key<Uuid>("sectionId")),
        row<State>("edit_section", edit_section, key<Uuid>("draftId"), key<Uuid>("sectionId"), key<string>("title"),
                   key<string>("brief")),
        row<State>("edit_section_text", edit_section_text, key<Uuid>("draftId"), key<Uuid>("sectionId"),
                   key<string>("text")),
        row<State>("delete_draft", delete_draft, key<Uuid>("draftId")),
        row<State>("list_drafts", list_drafts, key<Uuid>("matterId")),
        row<State>("get_draft_view", get_draft_view, key<Uuid>("draftId")),
        row<State>("render_draft", render_draft, key<Uuid>("draftId")),
        row<State>("export_draft", export_draft, key<Uuid>("draftId"), key<string>("path")),
    };
}

// Kept by hand because `command_names` needs an array size at compile time, while the table is a
// vector whose length is known only when it runs.
inline constexpr std::size_t command_count = 78;

// The first caller builds the table, and threads arriving meanwhile wait, as the language
// guarantees for a local static. The vector is const from then on, so pointers to its entries stay
// valid for the tasks that hold them.
[[nodiscard]] const std::vector<Entry>& table() {
    static const std::vector<Entry> entries = [] {
        auto made = make_table();
        // Catches a row added or removed without changing the count, but only in builds where
        // assertions are on.
        assert(made.size() == command_count);
        return made;
    }();
    return entries;
}

}  // namespace

// True means only that the task was handed over; a decoding error or a failed command still
// reaches the page through `respond`. The view `name` is used before returning and is not
// captured, so the caller's text need not outlive this call.
bool dispatch_command(const Context& context, std::string_view name, jsonio::Value args, Responder respond) {
    const auto& entries = table();
    // Compares from the top of the table, so if two rows had the same name the first would win.
    // The result points into the static table, not into a copy.
    const auto* entry = [&]() -> const Entry* {
        for (const Entry& candidate : entries) {
            if (candidate.name == name) return &candidate;
        }
        return nullptr;
    }();
    // Leaves before anything is spawned, so an unknown name costs no task.
    if (entry == nullptr) return false;
    assert(context.app && "commands run on the shell's task pool");
    // The context is copied because the caller's reference may be gone when the task runs.
    // `mutable` is needed so that `respond` can be moved out of the capture.
    context.app->tasks().spawn([context, entry, args = std::move(args), respond = std::move(respond)]() mutable {
        // The page waits for exactly one answer: a body that throws drops its Completion
        // unanswered, which answers with the failure text.
        try {
            // The Completion is handed over by value, so unwinding from a throwing body destroys
            // it, and the catch below then keeps the exception inside the task.
            entry->run(context, args, Completion(std::move(respond)));
        } catch (...) {
        }
    });
    return true;
}

// The name is whatever the page sent, so it is shown through `jsonio::excerpt` and not inserted
// raw.
std::string command_not_found(std::string_view name) {
    return fmt::format("command `{}` not found", jsonio::excerpt(name));
}

// Built on the first call and kept in static storage, so the span stays valid after returning. The
// views in it point to the rows' literals.
std::span<const std::string_view> command_names() {
    static const std::array<std::string_view, command_count> names = [] {
        std::array<std::string_view, command_count> out{};
        const auto& entries = table();
        // Bounded by both lengths: with assertions off, a missing row would leave an empty name at
        // the end and a surplus row would be left out, without reading past either container.
        for (std::size_t i = 0; i < out.size() && i < entries.size(); ++i) out[i] = entries[i].name;
        return out;
    }();
    return names;
}

}  // namespace qlmr::commands
