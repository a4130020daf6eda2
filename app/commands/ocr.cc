#include "commands/ocr.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "actors/command/messages.h"
#include "commands/ask.h"
#include "commands/base64.h"
#include "commands/document_file.h"
#include "commands/model_failure.h"
#include "datetime/instant.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "domain/documents/transcript.h"
#include "domain/matters/matter.h"
#include "extraction/extract.h"
#include "extraction/page_images.h"
#include "fanout/bounded.h"
#include "fanout/collect.h"
#include "infra/chat/context.h"
#include "infra/repository/documents.h"
#include "infra/repository/matters.h"
#include "result/try.h"
#include "tavix-llm/request.h"
#include "tavix-llm/stream.h"

namespace qlmr::commands {

const std::string_view transcription_prompt =
    "Transcribe the text of this page exactly as it appears.\n"
    "\n"
    "Copy the words that are there. Do not summarise, describe, explain, translate, correct spelling, expand "
    "abbreviations, or add anything the page does not contain. Preserve the reading order and keep each paragraph on "
    "its own line.\n"
    "\n"
    "If part of the page is illegible, write [illegible] in its place rather than guessing at the words. If the page "
    "carries no text at all, reply with nothing.\n"
    "\n"
    "Reply with the transcription only — no preamble, no commentary.";

namespace {

using extraction::PageImage;
using tavix::llm::StopReason;
using tavix::llm::ToolError;
using tavix::protocol::ToolErrorKind;

constexpr std::string_view already_text_message = "only a scan can be read — this document already has text";
constexpr std::string_view no_pictures_message = "no page of this scan holds a picture the model can read";
constexpr std::string_view no_page_read_message = "no page of this scan could be read";
// At most this many page requests are in flight at once.
constexpr std::size_t page_request_limit = 4;
constexpr std::string_view log_target = "qlmr_lib::commands::ocr";

// What every page request of one run shares.
struct RequestContext {
    tavix::llm::SharedModelClient client;
    std::string label;
    std::string provider;  // the selection's, which the failures name
};

struct PageReply {
    std::uint32_t page_number = 0;
    std::expected<std::string, ToolError> reply;
};

// What the page requests of one run read: the paragraphs of the pages read, and the pages
// asked for that were not.
struct PagesRead {
    std::vector<domain::Paragraph> paragraphs;
    std::vector<std::uint32_t> missing;
};

[[nodiscard]] tavix::llm::ModelRequest request_for(std::string label, std::string prompt,
                                                   tavix::llm::MessagePart part) {
    return tavix::llm::ModelRequest{
        .label = std::move(label),
        .messages = infra::chat::build_system_user_messages(std::move(prompt), std::move(part))};
}

[[nodiscard]] tavix::llm::MessagePart whole_file_part(std::string_view bytes, std::string uri) {
    return tavix::protocol::EmbeddedResource{
        .resource =
            tavix::protocol::BlobResourceContents{
                .uri = std::move(uri), .mime_type = "application/pdf", .blob = to_base64(bytes), .meta = {}},
        .annotations = {},
        .meta = {}};
}

// One fan-out task: the page's picture as it is stored, and the model's reply or its error. A
// reply cut at the output limit or refused is no reading of the page.
[[nodiscard]] PageReply transcribe_page(const PageImage& image, std::size_t, const RequestContext& context) {
    tavix::llm::MessagePart picture = tavix::protocol::ImageContent{
        .data = to_base64(image.data), .mime_type = image.media_type, .annotations = {}, .meta = {}};
    auto reply = fanout::collect_reply(
        *context.client, request_for(context.label, std::string(transcription_prompt), std::move(picture)));
    if (!reply) return PageReply{image.page_number, std::unexpected(std::move(reply.error()))};
    if (reply->stop != StopReason::EndTurn) {
        std::string notice = *tavix::llm::stop_notice(reply->stop, reply->stated);
        return PageReply{image.page_number, std::unexpected(ToolError{ToolErrorKind::Other, std::move(notice)})};
    }
    return PageReply{image.page_number, std::move(reply->text)};
}

// The replies' paragraphs in page order, numbered on across pages, and the pages of `wanted`
// that gave none. When no request gave a reply the first error (in page order) is the
// failure: an empty transcript would replace the scan's "no text layer" and hide that
// nothing was read.
[[nodiscard]] std::expected<PagesRead, std::string> page_paragraphs(const std::vector<PageReply>& replies,
                                                                    std::span<const std::uint32_t> wanted,
                                                                    const RequestContext& context) {
    PagesRead read;
    std::set<std::uint32_t> pages_read;
    const ToolError* first_error = nullptr;
    for (const auto& [page, reply] : replies) {
        if (!reply) {
            if (first_error == nullptr) first_error = &reply.error();
            continue;
        }
        pages_read.insert(page);
        QLMR_TRY(split, domain::split_transcript_into_paragraphs(*reply, page,
                                                                 static_cast<std::uint32_t>(read.paragraphs.size())));
        read.paragraphs.insert(read.paragraphs.end(), std::make_move_iterator(split.begin()),
                               std::make_move_iterator(split.end()));
    }
    if (pages_read.empty() && first_error != nullptr) {
        return std::unexpected(
            model_failure(log_target, context.label, context.provider, domain::ModelRole::Reading, *first_error));
    }
    if (pages_read.empty()) return std::unexpected(std::string(no_page_read_message));
    for (const std::uint32_t page : wanted) {
        if (!pages_read.contains(page)) read.missing.push_back(page);
    }
    return read;
}

// The pages of `wanted` (in page order) read one request each from their pictures; those past
// the first `max_picture_pages` wait for the next run, and a page without a picture the model
// can take, or whose request failed, stays missing.
[[nodiscard]] std::expected<PagesRead, std::string> read_pages(runtime::BlockingPool& pool, std::string_view bytes,
                                                               std::span<const std::uint32_t> wanted,
                                                               std::shared_ptr<const RequestContext> context) {
    const auto asked = wanted.first(std::min<std::size_t>(wanted.size(), extraction::max_picture_pages));
    auto images = extraction::read_page_images(bytes, asked);
    if (!images) return std::unexpected("this file could not be opened to read its pages: " + images.error());
    if (images->empty()) return std::unexpected(std::string(no_pictures_message));
    auto replies = fanout::fan_out_bounded(pool, std::move(*images), page_request_limit, context, transcribe_page);
    return page_paragraphs(replies, wanted, *context);
}

// The whole file's request asks for a mark before each page, so that the transcript's
// paragraphs can carry their pages.
[[nodiscard]] std::string whole_file_prompt(std::uint32_t page_count) {
    return fmt::format("{}\n\n{}", transcription_prompt, domain::page_marks_request(page_count));
}

[[nodiscard]] std::vector<std::uint32_t> all_pages(std::uint32_t page_count) {
    std::vector<std::uint32_t> pages(page_count);
    std::iota(pages.begin(), pages.end(), 1U);
    return pages;
}

[[nodiscard]] std::expected<void, std::string> record(const AppState& state, const ids::Uuid& document_id,
                                                      domain::Extraction extraction) {
    return ask_command_actor<void>(state, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
        return actors::command::message::RecordExtraction{
            .document_id = document_id, .extraction = std::move(extraction), .reply = std::move(reply)};
    });
}

}  // namespace

Answer ocr_document(const AppState& state, const app_shell::AppHandle& app, const ids::Uuid& document_id) {
    // Always the selected model: a run reads with what the lawyer chose, never a default.
    return ocr_document_with(state, app.tasks(), document_id, selected_model_clients(state));
}

Answer ocr_document_with(const AppState& state, runtime::BlockingPool& pool, const ids::Uuid& document_id,
                         const ReadingClient& client_for) {
    auto found = infra::repository::find_document(*state.read_pool, document_id);
    if (!found) return std::unexpected(infra::repository::message(found.error()));
    if (!*found) return std::unexpected(fmt::format("document not found: {}", document_id.to_string()));
    const infra::repository::Document& document = **found;
    // A scan, or a transcript that still lacks pages: a later run reads only those.
    const auto* earlier =
        document.extraction ? std::get_if<domain::ExtractionOutcome::Ocr>(&document.extraction->outcome.value) : nullptr;
    const bool scan = document.extraction &&
                      std::holds_alternative<domain::ExtractionOutcome::NoTextLayer>(document.extraction->outcome.value);
    if (!scan && (earlier == nullptr || earlier->missing_pages.empty())) {
        return std::unexpected(std::string(already_text_message));
    }
    const std::uint32_t page_count = document.extraction->page_count;

    auto matter = infra::repository::find_matter(*state.read_pool, document.matter_id);
    if (!matter) return std::unexpected(infra::repository::message(matter.error()));
    if (!*matter) return std::unexpected(domain::matters::matter_not_found_message(document.matter_id));
    // The file must still be the one attached, and no larger than any file the program reads.
    auto bytes = read_document_file(**matter, document, extraction::max_extract_bytes);
    if (!bytes && bytes.error().kind == DocumentFileFailure::Kind::TooLarge) {
        return std::unexpected(extraction::too_large_to_process_message(bytes.error().size));
    }
    if (!bytes) return std::unexpected(message(bytes.error()));

    QLMR_TRY(selection, require_role_selection(state, domain::ModelRole::Reading));
    QLMR_TRY(client, client_for(selection));
    std::string engine = fmt::format("{}/{}", selection.provider, selection.model);
    std::string label = "ocr-" + document_id.to_string();
    auto context = std::make_shared<const RequestContext>(RequestContext{client, label, selection.provider});

    domain::ExtractionOutcome::Ocr read{.paragraphs = {},
                                        .engine = std::move(engine),
                                        .mean_confidence = std::nullopt,
                                        .missing_pages = {},
                                        .pages_unknown = false};
    if (earlier != nullptr) {
        QLMR_TRY(pages, read_pages(pool, *bytes, earlier->missing_pages, std::move(context)));
        read.paragraphs = domain::join_transcribed_pages(earlier->paragraphs, std::move(pages.paragraphs));
        read.missing_pages = std::move(pages.missing);
    } else {
        auto whole = fanout::collect_reply(
            *client, request_for(label, whole_file_prompt(page_count), whole_file_part(*bytes, document.source_path)));
        if (!whole && whole.error().kind != ToolErrorKind::UnsupportedContent) {
            return std::unexpected(
                model_failure(log_target, label, selection.provider, domain::ModelRole::Reading, whole.error()));
        }
        // Read page by page, a refused scan or one that ends for a reason not known here would
        // only be asked for again.
        if (whole && (whole->stop == StopReason::Refusal || whole->stop == StopReason::Unknown)) {
            return std::unexpected(*tavix::llm::stop_notice(whole->stop, whole->stated));
        }
        if (whole && whole->stop == StopReason::EndTurn) {
            QLMR_TRY(paged, domain::split_paged_transcript(whole->text, page_count));
            if (paged) {
                read.paragraphs = std::move(*paged);
            } else {
                // No page numbers at all rather than page 1 for every paragraph.
                QLMR_TRY(blind, domain::split_transcript_into_paragraphs(whole->text, 0, 0));
                read.paragraphs = std::move(blind);
                read.pages_unknown = true;
            }
        } else {
            // The client cannot carry the PDF, or the whole transcript did not fit in one answer:
            // page by page, so that no page is cut.
            const std::vector<std::uint32_t> pages = all_pages(page_count);
            auto by_page = read_pages(pool, *bytes, pages, std::move(context));
            if (!by_page && whole && by_page.error() == no_pictures_message) {
                return std::unexpected(std::string(tavix::llm::cut_at_limit_text));
            }
            if (!by_page) return std::unexpected(std::move(by_page.error()));
            read.paragraphs = std::move(by_page->paragraphs);
            read.missing_pages = std::move(by_page->missing);
        }
    }

    domain::Extraction extraction{.page_count = page_count,
                                  .outcome = domain::ExtractionOutcome{std::move(read)},
                                  .extracted_at = state.clock->now()};
    return change_answer(record(state, document_id, std::move(extraction)));
}

}  // namespace qlmr::commands
