#include "commands/ocr.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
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
#include "datetime/instant.h"
#include "domain/common/records.h"
#include "domain/common/value_sets.h"
#include "domain/matters/matter.h"
#include "extraction/extract.h"
#include "extraction/page_images.h"
#include "infra/chat/context.h"
#include "infra/fanout/bounded.h"
#include "infra/fanout/collect.h"
#include "infra/repository/documents.h"
#include "infra/repository/matters.h"
#include "tavix-llm/request.h"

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

using infra::documents::PageImage;
using tavix::llm::ToolError;

constexpr std::string_view already_text_message = "only a scan can be read — this document already has text";
constexpr std::string_view no_pictures_message = "no page of this scan holds a picture the model can read";
constexpr std::string_view no_page_read_message = "no page of this scan could be read";
// At most this many page requests are in flight at once.
constexpr std::size_t page_request_limit = 4;

// What every page request of one run shares.
struct RequestContext {
    tavix::llm::SharedModelClient client;
    std::string label;
};

struct PageReply {
    std::uint32_t page_number = 0;
    std::expected<std::string, ToolError> reply;
};

[[nodiscard]] tavix::llm::ModelRequest request_for(std::string label, tavix::llm::MessagePart part) {
    return tavix::llm::ModelRequest{
        .label = std::move(label),
        .messages = infra::chat::build_system_user_messages(std::string(transcription_prompt), std::move(part))};
}

[[nodiscard]] tavix::llm::MessagePart whole_file_part(std::string_view bytes, std::string uri) {
    return tavix::protocol::EmbeddedResource{
        .resource =
            tavix::protocol::BlobResourceContents{
                .uri = std::move(uri), .mime_type = "application/pdf", .blob = to_base64(bytes), .meta = {}},
        .annotations = {},
        .meta = {}};
}

// One fan-out task: the page's picture as it is stored, and the model's reply or its error.
[[nodiscard]] PageReply transcribe_page(const PageImage& image, std::size_t, const RequestContext& context) {
    tavix::llm::MessagePart picture = tavix::protocol::ImageContent{
        .data = to_base64(image.data), .mime_type = image.media_type, .annotations = {}, .meta = {}};
    return PageReply{image.page_number, infra::fanout::collect_reply_text(
                                            *context.client, request_for(context.label, std::move(picture)))};
}

// The replies' paragraphs in page order, numbered on across pages. When no request gave a
// reply the first error (in page order) is the failure: an empty transcript would replace the
// scan's "no text layer" and hide that nothing was read.
[[nodiscard]] std::expected<std::vector<domain::Paragraph>, std::string> page_paragraphs(
    const std::vector<PageReply>& replies) {
    std::vector<domain::Paragraph> paragraphs;
    const ToolError* first_error = nullptr;
    bool any_reply = false;
    for (const auto& [page, reply] : replies) {
        if (!reply) {
            if (first_error == nullptr) first_error = &reply.error();
            continue;
        }
        any_reply = true;
        auto split =
            domain::split_transcript_into_paragraphs(*reply, page, static_cast<std::uint32_t>(paragraphs.size()));
        if (!split) return std::unexpected(std::move(split.error()));
        paragraphs.insert(paragraphs.end(), std::make_move_iterator(split->begin()),
                          std::make_move_iterator(split->end()));
    }
    if (any_reply) return paragraphs;
    if (first_error != nullptr) return std::unexpected(tavix::protocol::tool_error_display(*first_error));
    return std::unexpected(std::string(no_page_read_message));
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
    if (!document.extraction ||
        !std::holds_alternative<domain::ExtractionOutcome::NoTextLayer>(document.extraction->outcome.value)) {
        return std::unexpected(std::string(already_text_message));
    }

    auto matter = infra::repository::find_matter(*state.read_pool, document.matter_id);
    if (!matter) return std::unexpected(infra::repository::message(matter.error()));
    if (!*matter) return std::unexpected(domain::matters::matter_not_found_message(document.matter_id));
    // The file must still be the one attached, and no larger than any file the program reads.
    auto bytes = read_document_file(**matter, document, infra::documents::max_extract_bytes);
    if (!bytes && bytes.error().kind == DocumentFileFailure::Kind::TooLarge) {
        return std::unexpected(infra::documents::too_large_to_process_message(bytes.error().size));
    }
    if (!bytes) return std::unexpected(std::move(bytes.error().message));

    auto selection = require_role_selection(state, domain::ModelRole::Reading);
    if (!selection) return std::unexpected(std::move(selection.error()));
    auto client = client_for(*selection);
    if (!client) return std::unexpected(std::move(client.error()));
    std::string engine = fmt::format("{}/{}", selection->provider, selection->model);
    std::string label = "ocr-" + document_id.to_string();

    std::vector<domain::Paragraph> paragraphs;
    auto whole =
        infra::fanout::collect_reply_text(**client, request_for(label, whole_file_part(*bytes, document.source_path)));
    if (whole) {
        auto split = domain::split_transcript_into_paragraphs(*whole, 1, 0);
        if (!split) return std::unexpected(std::move(split.error()));
        paragraphs = std::move(*split);
    } else if (whole.error().kind != tavix::protocol::ToolErrorKind::UnsupportedContent) {
        return std::unexpected(tavix::protocol::tool_error_display(whole.error()));
    } else {
        // The client refused the PDF before sending it: its pages' pictures instead.
        auto images = infra::documents::read_page_images(*bytes);
        if (!images) return std::unexpected("this file could not be opened to read its pages: " + images.error());
        if (images->empty()) return std::unexpected(std::string(no_pictures_message));
        auto context = std::make_shared<const RequestContext>(RequestContext{*client, std::move(label)});
        auto replies = infra::fanout::fan_out_bounded(pool, std::move(*images), page_request_limit, std::move(context),
                                                      transcribe_page);
        auto read = page_paragraphs(replies);
        if (!read) return std::unexpected(std::move(read.error()));
        paragraphs = std::move(*read);
    }

    domain::Extraction extraction{
        .page_count = document.extraction->page_count,
        .outcome = domain::ExtractionOutcome{domain::ExtractionOutcome::Ocr{
            .paragraphs = std::move(paragraphs), .engine = std::move(engine), .mean_confidence = std::nullopt}},
        .extracted_at = datetime::system_clock().now()};
    return change_answer(record(state, document_id, std::move(extraction)));
}

}  // namespace qlmr::commands
