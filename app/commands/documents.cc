/*
 * Serves the document commands by joining three sources: the read model for lookups, the matter's
 * folder for files, and the command actor for changes. Attaching lists the folder, picks entries
 * by name and kind, and asks the actor for one document per entry. Extraction outlives its call:
 * the lookups run on the caller's thread, then a job holding its own copies reads the file on a
 * worker, records the outcome through the actor and answers last. Listing and fetching share the
 * same field writers, so a document looks alike in both answers.
 */
#include "commands/documents.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "actors/command/messages.h"
#include "commands/ask.h"
#include "commands/document_file.h"
#include "commands/found.h"
#include "commands/matters.h"
#include "datetime/instant.h"
#include "domain/citations/checker.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "domain/documents/matching.h"
#include "domain/matters/matter.h"
#include "extraction/extract.h"
#include "infra/chat/document_figures.h"
#include "infra/files/trusted_folder.h"
#include "infra/repository/documents.h"
#include "infra/repository/matters.h"
#include "jsonio/codec.h"
#include "jsonio/writer.h"
#include "lib/storage_fault.h"
#include "quorvalin/actor_ref.h"
#include "result/try.h"

namespace qlmr::commands {
namespace {

namespace message = actors::command::message;
using actors::command::CommandMessage;
using actors::command::Reply;
using infra::repository::Document;

constexpr std::string_view no_folder_message = "this matter has no trusted folder yet";
constexpr std::string_view not_attachable_message = "only PDF and DOCX files can be attached";
// Recorded as the outcome when the extractor throws. What the exception itself said is dropped, so
// the user reads this one text for all such files.
constexpr std::string_view malformed_reason = "the file could not be read — it appears to be corrupt or malformed";

// The same limit as for extraction: the whole file travels as one JSON array of numbers.
constexpr std::uint64_t max_read_bytes = extraction::max_extract_bytes;
// The first factor is 64 bits wide, so limits built from it have the width of the file sizes they
// are compared with: 2 * mebibyte is 2,097,152.
constexpr std::uint64_t mebibyte = std::uint64_t{1024} * 1024;
// A file of at most this size (as attached) may also run on the queue's worker for small
// files: most contracts and letters are far below it.
constexpr std::uint64_t small_file_bytes = 2 * mebibyte;

// Writes keys into an object the caller has already opened and must close. Both document forms
// rely on that to add their own "extraction" key after the common fields.
void write_document_fields(jsonio::Writer& w, const Document& document) {
    w.key("id");
    w.uuid(document.document_id);
    w.key("matterId");
    w.uuid(document.matter_id);
    w.key("title");
    w.string(document.title);
    w.key("kind");
    w.string(domain::to_text(document.kind));
    w.key("sourcePath");
    w.string(document.source_path);
    w.key("sizeBytes");
    w.unsigned_integer(document.size_bytes);
    w.key("attachedAt");
    w.instant(document.attached_at);
}

// The "extraction" key is absent, not null, while the document has no recorded extraction; readers
// of the JSON must test for the key.
void write_document(jsonio::Writer& w, const Document& document) {
    w.begin_object();
    write_document_fields(w, document);
    if (document.extraction) {
        w.key("extraction");
        jsonio::Codec<domain::Extraction>::write(w, *document.extraction);
    }
    w.end_object();
}

// The extraction without its paragraphs (`listed_extraction_json`).
void write_listed_document(jsonio::Writer& w, const infra::chat::ListedDocument& listed) {
    w.begin_object();
    write_document_fields(w, listed.document);
    if (listed.extraction) {
        w.key("extraction");
        w.written(*listed.extraction);
    }
    w.end_object();
}

// A match is a list of slices because an offset counts only within the run its slice names. A
// match that reaches from run 0 into run 1 therefore needs a slice for each, such as runIndex 0
// with charStart 40 and charLen 5, then runIndex 1 with charStart 0 and charLen 8.
void write_span_match(jsonio::Writer& w, const domain::documents::SpanMatch& match) {
    w.begin_object();
    w.key("slices");
    w.begin_array();
    for (const auto& slice : match.slices) {
        w.begin_object();
        w.key("runIndex");
        w.unsigned_integer(slice.run_index);
        w.key("charStart");
        w.unsigned_integer(slice.char_start);
        w.key("charLen");
        w.unsigned_integer(slice.char_len);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

// An empty result means the file cannot become a document: attach_document refuses it with a
// message, attach_all_documents counts it as skipped. A kind added to FileKind lands in the
// default branch and stays unattachable until it gets a case here.
[[nodiscard]] std::optional<domain::DocumentKind> attachable_kind(infra::files::FileKind kind) {
    switch (kind) {
        case infra::files::FileKind::Pdf: return domain::DocumentKind::Pdf;
        case infra::files::FileKind::Docx: return domain::DocumentKind::Docx;
        default: return std::nullopt;
    }
}

// A matter that does not exist comes back as an error text like a failed query does, so callers
// can pass either on without telling them apart.
[[nodiscard]] std::expected<infra::repository::Matter, std::string> require_matter(const AppState& state,
                                                                                   const ids::Uuid& matter_id) {
    return found_or(infra::repository::find_matter(*state.read_pool, matter_id),
                    domain::matters::matter_not_found_message(matter_id));
}

[[nodiscard]] std::expected<Document, std::string> require_document(const AppState& state,
                                                                    const ids::Uuid& document_id) {
    return found_or(infra::repository::find_document(*state.read_pool, document_id),
                    fmt::format("document not found: {}", document_id.to_string()));
}

// The matter's folder listing, for attaching.
[[nodiscard]] std::expected<std::vector<infra::files::FileEntry>, std::string> list_trusted_files(
    const AppState& state, const ids::Uuid& matter_id) {
    // The matter's own state is settled before the file system is touched: it must exist, pass
    // require_open and have a folder. Each failure returns its own text.
    QLMR_TRY(matter, require_matter(state, matter_id));
    QLMR_TRY_VOID(require_open(matter));
    if (!matter.trusted_root) return std::unexpected(std::string(no_folder_message));
    // The listing is given what the check returned, not the stored path, so it cannot be reached
    // without the check having passed. Both run again on each call; no listing is kept.
    auto folder = infra::files::check_trusted_folder(*matter.trusted_root);
    if (!folder) return std::unexpected(infra::files::message(folder.error()));
    auto files = infra::files::list_folder_files(*folder);
    if (!files) return std::unexpected(infra::files::message(files.error()));
    // Without the move the vector would be copied, since `*files` is a member of the local and not
    // the local itself.
    return std::move(*files);
}

// Divides first and then adds one for a remainder, so no size can overflow the sum. Rounding up
// keeps the refusal sensible at the edge: 67,108,865 bytes gives 65, where rounding down would
// report 64 MB as over a limit of 64 MB.
[[nodiscard]] std::uint64_t mebibytes_rounded_up(std::uint64_t size) {
    return size / mebibyte + (size % mebibyte != 0 ? 1 : 0);
}

// Gives a failure the same shape as a successful reading, with zero pages, so that both go through
// the one recording step.
[[nodiscard]] extraction::ExtractedText failed_extraction(std::string reason) {
    return extraction::ExtractedText{domain::ExtractionOutcome{domain::ExtractionOutcome::Failed{std::move(reason)}},
                                     0};
}

// One extraction as its queue runs it: read the file, extract, record, answer. It runs on an
// extraction worker, so it owns copies of what it needs and nothing of the state.
struct ExtractionJob {
    quorvalin::ActorRef<CommandMessage> command_actor;
    // Borrowed, not owned: the clock must outlive every job still queued or running.
    const datetime::Clock* clock = nullptr;
    infra::repository::Matter matter;
    Document document;
    // Each return path of the call operator invokes this once. A new early return must do so too,
    // or the command is left without an answer.
    Completion done;

    // Ends in one of two ways: an error is answered and nothing is recorded, or an outcome, which
    // may itself be a failure, is recorded and then answered. The stop token reaches only the
    // extractor; the reading and the recording do not look at it.
    void operator()(std::stop_token stop) {
        // A file over the limit is recorded as too large without being read whole, and a file
        // that is no longer the one attached, on its first reading, as failed: its text is not
        // this document's.
        auto bytes = read_document_file(matter, document, extraction::max_extract_bytes);
        // A file that cannot be reached says nothing about its content, so no outcome is recorded
        // and an earlier reading stands.
        if (!bytes && bytes.error().kind == DocumentFileFailure::Kind::Unreachable) {
            return done(std::unexpected(commands::message(bytes.error())));
        }
        // A document read before keeps its reading: the changed file's refusal is the answer,
        // and the text it was read with stays in chat and tables.
        if (!bytes && bytes.error().kind == DocumentFileFailure::Kind::Changed && document.extraction) {
            return done(std::unexpected(commands::message(bytes.error())));
        }
        // Taken after the file was read and before its text is extracted, so the time belongs to
        // the bytes and not to the end of a long extraction.
        const datetime::Instant extracted_at = clock->now();
        extraction::ExtractedText extracted;
        if (!bytes && bytes.error().kind == DocumentFileFailure::Kind::TooLarge) {
            extracted = failed_extraction(extraction::too_large_to_process_message(bytes.error().size));
        } else if (!bytes) {
            // Only a changed file with no earlier reading arrives here: the other failures were
            // answered above or taken by the branch before.
            extracted = failed_extraction(commands::message(bytes.error()));
        } else {
            // A task that ends in an exception still gives an outcome to record.
            try {
                // Uses the kind recorded at attach rather than judging the file anew. An exception
                // let out of here would also skip the call to `done`.
                extracted = extraction::extract_document_text(*bytes, document.kind, {}, stop);
            } catch (...) {
                extracted = failed_extraction(std::string(malformed_reason));
            }
        }
        domain::Extraction extraction{
            .page_count = extracted.page_count, .outcome = std::move(extracted.outcome), .extracted_at = extracted_at};
        // The job waits for the actor's reply, so success is answered only once the recording has
        // been acknowledged. The callback moves `extraction` out and can therefore build just one
        // message.
        auto recorded = ask_command_actor<void>(command_actor, [&](Reply<void> reply) -> CommandMessage {
            return message::RecordExtraction{
                .document_id = document.document_id, .extraction = std::move(extraction), .reply = std::move(reply)};
        });
        if (!recorded) return done(std::unexpected(not_saved_text("text", recorded.error())));
        done(null_answer());
    }
};

// Returns the actor's error unworded, because the two callers word it differently: one as the
// whole answer, the other as one line in a list. The size sent is the one from the folder listing,
// and later readings of the file are held against it. The title starts out as the file's name.
[[nodiscard]] std::expected<ids::Uuid, actors::CommandError> ask_attach(const AppState& state,
                                                                        const ids::Uuid& matter_id,
                                                                        const infra::files::FileEntry& entry,
                                                                        std::string source_path,
                                                                        domain::DocumentKind kind) {
    return ask_command_actor<ids::Uuid>(state, [&](Reply<ids::Uuid> reply) -> CommandMessage {
        return message::AttachDocument{.matter_id = matter_id,
                                       .source_path = std::move(source_path),
                                       .title = entry.name,
                                       .kind = kind,
                                       .size_bytes = entry.size_bytes,
                                       .reply = std::move(reply)};
    });
}

}  // namespace

// The path sent by the caller is only compared, whole and case-sensitively, with the names in the
// listing; it is never opened or joined to a folder here.
Answer attach_document(const AppState& state, const ids::Uuid& matter_id, std::string source_path) {
    QLMR_TRY(files, list_trusted_files(state, matter_id));
    // Points into `files`, so the listing must stay alive and unchanged until the request has been
    // made.
    const infra::files::FileEntry* entry = nullptr;
    for (const auto& file : files) {
        if (file.name == source_path) {
            entry = &file;
            break;
        }
    }
    if (entry == nullptr) {
        return std::unexpected(fmt::format("`{}` was not found in the trusted folder", jsonio::excerpt(source_path)));
    }
    const auto kind = attachable_kind(entry->kind);
    if (!kind) return std::unexpected(std::string(not_attachable_message));
    // The path may be moved only at this point, since the not-found text above still quotes it.
    QLMR_TRY(id, as_text(ask_attach(state, matter_id, *entry, std::move(source_path), *kind), "document"));
    jsonio::Writer writer;
    writer.uuid(id);
    return json_answer(writer);
}

// Each file is its own request, so one failure neither stops nor undoes the others. Each listed
// file ends in exactly one of the three results: with five files, one of them already attached,
// one of another kind and one refused by the actor, the answer is attached 2, skipped 2 and one
// entry in failed.
Answer attach_all_documents(const AppState& state, const ids::Uuid& matter_id) {
    QLMR_TRY(files, list_trusted_files(state, matter_id));
    auto paths = infra::repository::list_document_source_paths(*state.read_pool, matter_id);
    if (!paths) return std::unexpected(infra::repository::message(paths.error()));
    // Takes the strings out of `paths`, which must not be read afterwards. The set is filled once,
    // before the loop, and is not updated as files are attached.
    std::unordered_set<std::string> attached_paths(std::make_move_iterator(paths->begin()),
                                                   std::make_move_iterator(paths->end()));

    // Attached in the order of their names, so that the matter lists them so (the folder's own
    // order is the file system's).
    std::ranges::sort(files, [](const infra::files::FileEntry& a, const infra::files::FileEntry& b) {
        // ASCII letters alike in either case; the locale plays no part.
        const auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        const auto by_letter =
            std::lexicographical_compare_three_way(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                                   [&](char x, char y) { return folded(x) <=> folded(y); });
        // Names equal but for case are ordered by their exact characters; without this they would
        // count as equal and the sort, which is not stable, could leave them either way. "b.pdf",
        // "a.pdf" and "A.pdf" come out as "A.pdf", "a.pdf", "b.pdf".
        return by_letter != 0 ? by_letter < 0 : a.name < b.name;
    });
    std::uint32_t attached = 0;
    std::uint32_t skipped = 0;
    std::vector<std::pair<std::string, std::string>> failed;  // name, message
    for (const auto& entry : files) {
        const auto kind = attachable_kind(entry.kind);
        if (!kind || attached_paths.contains(entry.name)) {
            ++skipped;
            continue;
        }
        // The name serves as the source path, the same value that was just looked up in the set,
        // so a later run will skip this file.
        auto id = ask_attach(state, matter_id, entry, entry.name, *kind);
        if (id) {
            ++attached;
        } else {
            failed.emplace_back(entry.name, not_saved_text("document", id.error()));
        }
    }

    jsonio::Writer writer;
    writer.begin_object();
    writer.key("attached");
    writer.unsigned_integer(attached);
    writer.key("skipped");
    writer.unsigned_integer(skipped);
    writer.key("failed");
    writer.begin_array();
    // Failures travel inside a successful answer: a caller must look at this array even when the
    // command itself did not fail.
    for (const auto& [name, error] : failed) {
        writer.begin_object();
        writer.key("sourcePath");
        writer.string(name);
        writer.key("error");
        writer.string(error);
        writer.end_object();
    }
    writer.end_array();
    writer.end_object();
    return json_answer(writer);
}

Answer detach_document(const AppState& state, const ids::Uuid& document_id) {
    return ask_for_change(state, "document's removal", [&](Reply<void> reply) -> CommandMessage {
        return message::DetachDocument{.document_id = document_id, .reply = std::move(reply)};
    });
}

// `done` is called on the caller's thread when a lookup fails here, and on a worker once the job
// is queued, so it must suit both. Whether the matter is open is settled here; the job does not
// ask again.
void extract_document(const AppState& state, const ids::Uuid& document_id, Completion done) {
    auto document = require_document(state, document_id);
    if (!document) return done(std::unexpected(std::move(document.error())));
    auto matter = require_matter(state, document->matter_id);
    if (!matter) return done(std::unexpected(std::move(matter.error())));
    if (auto open = require_open(*matter); !open) return done(std::unexpected(std::move(open.error())));
    // Must be worked out before the document is moved into the job. A file of exactly 2,097,152
    // bytes still counts as small, one byte more does not.
    const bool small = document->size_bytes <= small_file_bytes;
    state.extractions->submit(ExtractionJob{.command_actor = state.command_actor,
                                            .clock = state.clock,
                                            .matter = std::move(*matter),
                                            .document = std::move(*document),
                                            .done = std::move(done)},
                              small);
}

Answer list_documents(const AppState& state, const ids::Uuid& matter_id, std::optional<bool> with_paragraphs) {
    // Generic over the row type, so the two forms differ only in their query and their writer. A
    // failed query is reported before any JSON is begun.
    const auto answer = [](auto listed, auto write) -> Answer {
        if (!listed) return std::unexpected(infra::repository::message(listed.error()));
        jsonio::Writer writer;
        writer.begin_array();
        for (const auto& document : *listed) write(writer, document);
        writer.end_array();
        return json_answer(writer);
    };
    // An absent flag means true; only an explicit false chooses the short form.
    if (!with_paragraphs.value_or(true)) {
        return answer(infra::chat::list_documents_with_figures(*state.document_figures, *state.read_pool, matter_id),
                      write_listed_document);
    }
    return answer(infra::repository::list_documents_for_matter(*state.read_pool, matter_id), write_document);
}

Answer get_document(const AppState& state, const ids::Uuid& document_id, std::optional<bool> with_paragraphs) {
    if (!with_paragraphs.value_or(true)) {
        QLMR_TRY(listed, found_or(infra::chat::find_document_with_figures(*state.document_figures, *state.read_pool,
                                                                          document_id),
                                  fmt::format("document not found: {}", document_id.to_string())));
        jsonio::Writer writer;
        write_listed_document(writer, listed);
        return json_answer(writer);
    }
    QLMR_TRY(document, require_document(state, document_id));
    jsonio::Writer writer;
    write_document(writer, document);
    return json_answer(writer);
}

// Needs no extraction to have run, and unlike attaching and extracting it does not call
// require_open.
Answer read_document_bytes(const AppState& state, const ids::Uuid& document_id) {
    QLMR_TRY(document, require_document(state, document_id));
    auto bytes = read_document_file(state, document, max_read_bytes);
    // Only this failure is reworded, to show both figures in MB; the others keep the message they
    // came with. A file of 70,000,000 bytes is reported as 67 MB.
    if (!bytes && bytes.error().kind == DocumentFileFailure::Kind::TooLarge) {
        return std::unexpected(fmt::format("the file is too large to read ({} MB); the limit is {} MB",
                                           mebibytes_rounded_up(bytes.error().size), max_read_bytes / mebibyte));
    }
    if (!bytes) return std::unexpected(commands::message(bytes.error()));
    return bytes_answer(*bytes);
}

// Gives at most one match, as an object or null, whereas find_in_runs gives an array. A caller
// cannot treat the two answers alike.
Answer locate_quote_in_runs(std::vector<std::string> runs, std::string quote) {
    auto match = domain::citations::CitationChecker(std::move(runs)).locate(quote);
    jsonio::Writer writer;
    if (match) {
        write_span_match(writer, *match);
    } else {
        writer.null();
    }
    return json_answer(writer);
}

// Lists the matches in the order the search yields them; no match gives an empty array, not null.
Answer find_in_runs(std::vector<std::string> runs, std::string needle) {
    jsonio::Writer writer;
    writer.begin_array();
    for (const auto& match : domain::documents::find_in_runs(runs, needle)) write_span_match(writer, match);
    writer.end_array();
    return json_answer(writer);
}

}  // namespace qlmr::commands
