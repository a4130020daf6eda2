#include "commands/ocr.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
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
#include "commands/found.h"
#include "commands/matters.h"
#include "commands/model_failure.h"
#include "commands/scan_reading.h"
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
#include "lib/live_runs.h"
#include "lib/storage_fault.h"
#include "result/try.h"
#include "tavix-llm/request.h"
#include "tavix-llm/stream.h"

namespace qlmr::commands {

namespace {

using extraction::PageImage;
using tavix::llm::StopReason;
using tavix::llm::ToolError;
using tavix::protocol::CallFailure;
using tavix::protocol::ToolErrorKind;

constexpr std::string_view already_text_message = "only a scan can be read — this document already has text";
constexpr std::string_view no_pictures_message = "no page of this scan holds a picture the model can read";
constexpr std::string_view too_large_without_pictures_message =
    "this scan is larger than the model chosen for reading scans takes in one request, and no page of it holds a "
    "picture the model can read";
constexpr std::string_view no_page_read_message = "no page of this scan could be read";
constexpr std::string_view not_asked_text = "not asked: the reading was stopped";
constexpr std::string_view stopped_unread_message = "stopped — the scan stays as it was";
// At most this many page requests are in flight at once.
constexpr std::size_t page_request_limit = 4;
constexpr std::string_view log_target = "qlmr_lib::commands::ocr";

// What every request of one run shares.
struct Calls {
    tavix::llm::SharedModelClient client;
    std::string label;
    std::string provider;             // the selection's, which the failures name
    runtime::CancellationToken stop;  // the lawyer's Stop: cancels the calls in flight
};

// "stopped — the 3 pages read so far are kept; read the scan again for the rest".
[[nodiscard]] std::string stopped_message(std::size_t pages_read) {
    if (pages_read == 0) return std::string(stopped_unread_message);
    return fmt::format("stopped — the {} read so far {} kept; read the scan again for the rest",
                       pages_read == 1 ? std::string("page") : fmt::format("{} pages", pages_read),
                       pages_read == 1 ? "is" : "are");
}

// Why the page requests of a run kept nothing, or were stopped.
struct PagesFailure {
    enum class Kind : std::uint8_t { NotOpened, NoPictures, NoneRead, NotRecorded, Stopped };
    Kind kind = Kind::NoneRead;
    std::string text;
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

// The disk full or read-only in the lawyer's words, as a table's or a draft's run says it.
[[nodiscard]] std::expected<void, std::string> reading_saved(std::expected<void, actors::CommandError> recorded) {
    if (!recorded) return std::unexpected(not_saved_text("reading", recorded.error()));
    return {};
}

[[nodiscard]] std::expected<void, std::string> record(const AppState& state, const ids::Uuid& document_id,
                                                      domain::Extraction extraction) {
    return reading_saved(
        ask_command_actor<void>(state, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
            return actors::command::message::RecordExtraction{
                .document_id = document_id, .extraction = std::move(extraction), .reply = std::move(reply)};
        }));
}

// The document a run records its reading on, and what read it.
struct Reading {
    const AppState& state;
    ids::Uuid document_id;
    std::uint32_t page_count = 0;
    std::string engine;
    datetime::Instant started_at;  // names the reading's pages as one

    // Only the page's text: the pages before it are on record already.
    [[nodiscard]] std::expected<void, std::string> record_page(std::uint32_t page,
                                                               const std::vector<domain::Paragraph>& paragraphs) const {
        std::vector<std::string> texts;
        texts.reserve(paragraphs.size());
        for (const domain::Paragraph& paragraph : paragraphs) texts.push_back(paragraph.text);
        return reading_saved(
            ask_command_actor<void>(state, [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
                return actors::command::message::RecordTranscribedPage{.document_id = document_id,
                                                                       .page = page,
                                                                       .paragraphs = std::move(texts),
                                                                       .engine = engine,
                                                                       .reading_started_at = started_at,
                                                                       .reply = std::move(reply)};
            }));
    }

    [[nodiscard]] std::expected<void, std::string> record_ocr(std::vector<domain::Paragraph> paragraphs,
                                                              std::vector<std::uint32_t> missing,
                                                              bool pages_unknown) const {
        domain::Extraction extraction{
            .page_count = page_count,
            .outcome = domain::ExtractionOutcome{domain::ExtractionOutcome::Ocr{.paragraphs = std::move(paragraphs),
                                                                                .engine = engine,
                                                                                .mean_confidence = std::nullopt,
                                                                                .missing_pages = std::move(missing),
                                                                                .pages_unknown = pages_unknown}},
            .extracted_at = state.clock->now()};
        return record(state, document_id, std::move(extraction));
    }
};

// The pages read one request each, recorded as each reply comes in, so that a run cut short
// (the program killed, the computer shut) keeps every page it was answered and names the rest.
// Shared by the page tasks: one recording at a time, each of its page alone.
class PageRecorder {
public:
    explicit PageRecorder(const Reading& reading) : reading_(reading) {}

    [[nodiscard]] std::expected<void, std::string> add(std::uint32_t page, std::vector<domain::Paragraph> paragraphs) {
        std::lock_guard lock(mutex_);
        QLMR_TRY_VOID(reading_.record_page(page, paragraphs));
        ++read_;
        return {};
    }

    [[nodiscard]] bool any() const { return count() > 0; }

    [[nodiscard]] std::size_t count() const {
        std::lock_guard lock(mutex_);
        return read_;
    }

private:
    const Reading& reading_;
    mutable std::mutex mutex_;
    std::size_t read_ = 0;  // the pages recorded, each page's task recording it once
};

// What the page tasks of one run share.
struct PageContext {
    PageContext(Calls calls_, PageRecorder& recorder_) : calls(std::move(calls_)), recorder(recorder_) {}

    Calls calls;
    PageRecorder& recorder;  // outlives every task: the fan-out returns only once each has ended
    // Set once a page could not be recorded: what is read from then on could not be kept, so
    // no further page is asked.
    mutable std::atomic<bool> stopped = false;
};

struct PageReply {
    std::uint32_t page_number = 0;
    std::expected<void, ToolError> read;      // and recorded, when `not_recorded` is empty
    std::optional<std::string> not_recorded;  // why a page read could not be kept
};

// One fan-out task: the page's picture as it is stored, the model's reply or its error, and the
// reply recorded with the pages before it. A reply cut at the output limit or refused is no
// reading of the page. The recording is made here, before the task takes its next page, so
// that once one has failed no task asks for another.
[[nodiscard]] PageReply transcribe_page(const PageImage& image, std::size_t, const PageContext& context) {
    const std::uint32_t page = image.page_number;
    if (context.stopped || context.calls.stop.is_cancelled()) {
        return PageReply{page, std::unexpected(ToolError{ToolErrorKind::Other, std::string(not_asked_text)}), {}};
    }
    tavix::llm::MessagePart picture = tavix::protocol::ImageContent{
        .data = to_base64(image.data), .mime_type = image.media_type, .annotations = {}, .meta = {}};
    auto reply = fanout::collect_reply(
        *context.calls.client,
        request_for(context.calls.label, std::string(domain::transcription_prompt), std::move(picture)), {},
        context.calls.stop);
    if (!reply) return PageReply{page, std::unexpected(std::move(reply.error())), {}};
    if (reply->stop != StopReason::EndTurn) {
        std::string notice = *tavix::llm::stop_notice(reply->stop, reply->stated);
        return PageReply{page, std::unexpected(ToolError{ToolErrorKind::Other, std::move(notice)}), {}};
    }
    auto paragraphs = domain::read_page_transcript(reply->text, page, 0);
    auto recorded = paragraphs ? context.recorder.add(page, std::move(*paragraphs))
                               : std::expected<void, std::string>(std::unexpected(std::move(paragraphs.error())));
    if (!recorded) {
        context.stopped = true;
        return PageReply{page, {}, std::move(recorded.error())};
    }
    return PageReply{page, {}, {}};
}

// What reading a run's pages one request each works on: the file, the pages it wants (in page
// order) and the run's ticket, told of every page answered.
struct PageReading {
    runtime::BlockingPool& pool;
    std::string_view bytes;
    std::span<const std::uint32_t> wanted;
    const LiveRuns::Ticket& live;
};

// The pages wanted read one request each from their pictures and recorded as they come, each
// added to what the document holds; those past the first `max_picture_pages` wait for the next
// run, and a page without a picture the model can take, or whose request failed, stays missing. The
// first failed recording stops the run: no page is asked after it. When no request gave a reply
// the first error (in page order) is the failure: an empty transcript would replace the scan's
// "no text layer" and hide that nothing was read.
[[nodiscard]] std::expected<void, PagesFailure> read_pages(const PageReading& pages, const Calls& calls,
                                                           const Reading& reading) {
    using Kind = PagesFailure::Kind;
    PageRecorder recorder(reading);
    const auto asked = pages.wanted.first(std::min<std::size_t>(pages.wanted.size(), extraction::max_picture_pages));
    auto images = extraction::read_page_images(pages.bytes, asked);
    if (!images) {
        return std::unexpected(
            PagesFailure{Kind::NotOpened, "this file could not be opened to read its pages: " + images.error()});
    }
    if (images->empty()) return std::unexpected(PagesFailure{Kind::NoPictures, std::string(no_pictures_message)});

    std::optional<std::pair<std::uint32_t, ToolError>> first_error;  // by page, whatever order the replies came in
    std::optional<std::string> not_recorded;
    fanout::fan_out_bounded_each(
        pages.pool, std::move(*images), page_request_limit, std::make_shared<const PageContext>(calls, recorder),
        transcribe_page,
        [&](std::size_t, std::optional<PageReply> ended) {
            pages.live.answered(1);
            if (!ended) return;
            if (ended->not_recorded && !not_recorded) not_recorded = ended->not_recorded;
            if (!ended->read && (!first_error || ended->page_number < first_error->first)) {
                first_error.emplace(ended->page_number, std::move(ended->read.error()));
            }
        },
        calls.stop);
    if (calls.stop.is_cancelled())
        return std::unexpected(PagesFailure{Kind::Stopped, stopped_message(recorder.count())});
    if (not_recorded) return std::unexpected(PagesFailure{Kind::NotRecorded, std::move(*not_recorded)});
    if (recorder.any()) return {};
    if (first_error) {
        return std::unexpected(PagesFailure{
            Kind::NoneRead,
            model_failure(log_target, calls.label, calls.provider, domain::ModelRole::Reading, first_error->second)});
    }
    return std::unexpected(PagesFailure{Kind::NoneRead, std::string(no_page_read_message)});
}

// Whether the file is within what the provider is known to take whole. The request's bytes are
// judged by the file's base64 alone, which the request holds and more; the client judges the
// request as sent.
[[nodiscard]] bool fits_whole(const tavix::llm::DocumentLimits& limits, std::uint32_t page_count,
                              std::size_t file_bytes) {
    const std::size_t base64_bytes = (file_bytes + 2) / 3 * 4;
    if (limits.pdf_pages && page_count > *limits.pdf_pages) return false;
    return !limits.request_bytes || base64_bytes <= *limits.request_bytes;
}

[[nodiscard]] std::vector<std::uint32_t> all_pages(std::uint32_t page_count) {
    std::vector<std::uint32_t> pages(page_count);
    std::iota(pages.begin(), pages.end(), 1U);
    return pages;
}

// How the whole file's request ended: its transcript recorded, or why the scan is read page by
// page instead.
namespace whole {
struct Recorded {};
struct CannotCarry {};  // the client takes no PDF
struct TooLarge {};     // beyond what the provider takes, known before sending or said by its refusal
struct Cut {};          // the transcript reached the output limit
struct MarksDoNotTally {
    domain::PagedTranscript transcript;  // kept as far as its marks place it if no page is read apart
};
}  // namespace whole
using WholeFile =
    std::variant<whole::Recorded, whole::CannotCarry, whole::TooLarge, whole::Cut, whole::MarksDoNotTally>;

// The whole file in one request that asks for a mark before each page, so that the transcript's
// paragraphs can carry their pages; recorded once when the marks tally.
[[nodiscard]] std::expected<WholeFile, std::string> read_whole_file(const Reading& reading, const Calls& calls,
                                                                    std::string_view bytes, std::string uri) {
    if (!fits_whole(calls.client->document_limits(), reading.page_count, bytes.size())) return whole::TooLarge{};
    auto reply = fanout::collect_reply(
        *calls.client,
        request_for(calls.label, domain::whole_scan_prompt(reading.page_count), whole_file_part(bytes, std::move(uri))),
        {}, calls.stop);
    if (calls.stop.is_cancelled()) return std::unexpected(std::string(stopped_unread_message));
    if (!reply && reply.error().kind == ToolErrorKind::UnsupportedContent) return whole::CannotCarry{};
    if (!reply && reply.error().failure == CallFailure::TooLarge) return whole::TooLarge{};
    if (!reply) {
        return std::unexpected(
            model_failure(log_target, calls.label, calls.provider, domain::ModelRole::Reading, reply.error()));
    }
    switch (reply->stop) {
        case StopReason::Refusal:
        case StopReason::Unknown:
            // Read page by page, a refused scan or one that ends for a reason not known here would
            // only be asked for again.
            return std::unexpected(*tavix::llm::stop_notice(reply->stop, reply->stated));
        case StopReason::MaxTokens: return whole::Cut{};
        default: break;
    }
    QLMR_TRY(paged, domain::read_paged_transcript(reply->text, reading.page_count));
    if (!paged.tallies()) return whole::MarksDoNotTally{std::move(paged)};
    QLMR_TRY_VOID(reading.record_ocr(std::move(paged.paragraphs), {}, false));
    return whole::Recorded{};
}

// The reading of a scan whose whole file was not recorded, by its pages; when none can be read
// apart, a whole transcript whose marks did not tally is kept as far as they place it, and a
// scan without pictures fails saying why the whole file could not be read either.
[[nodiscard]] std::expected<void, std::string> read_after_whole_file(WholeFile whole, const PageReading& pages,
                                                                     const Calls& calls, const Reading& reading) {
    using Kind = PagesFailure::Kind;
    auto read = read_pages(pages, calls, reading);
    if (read) return {};
    auto* marks = std::get_if<whole::MarksDoNotTally>(&whole);
    if (marks != nullptr && read.error().kind != Kind::NotRecorded && read.error().kind != Kind::Stopped) {
        return reading.record_ocr(std::move(marks->transcript.paragraphs), std::move(marks->transcript.unmarked_pages),
                                  marks->transcript.pages_unknown);
    }
    if (read.error().kind == Kind::NoPictures && std::holds_alternative<whole::Cut>(whole)) {
        return std::unexpected(std::string(tavix::llm::cut_at_limit_text));
    }
    if (read.error().kind == Kind::NoPictures && std::holds_alternative<whole::TooLarge>(whole)) {
        return std::unexpected(std::string(too_large_without_pictures_message));
    }
    return std::unexpected(std::move(read.error().text));
}

// A document this run may read, and what of it is read already.
struct ScanToRead {
    infra::repository::Document document;
    std::uint32_t page_count = 0;
    std::vector<std::uint32_t> wanted;  // in page order
    // An earlier reading recorded some pages: this one reads only those it left missing.
    bool adds_pages = false;
};

// A scan, or a transcript that still lacks pages: a later run reads only those.
[[nodiscard]] std::expected<ScanToRead, std::string> scan_to_read(const AppState& state, const ids::Uuid& document_id) {
    QLMR_TRY(found, found_or(infra::repository::find_document(*state.read_pool, document_id),
                             fmt::format("document not found: {}", document_id.to_string())));
    QLMR_TRY_VOID(require_open_matter(state, found.matter_id));
    // Which pages a reading pays for is the log's to say: a page whose read-model write failed
    // is held there all the same, and must not be read (and kept) twice.
    QLMR_TRY(extraction, logged_extraction(state, document_id));
    if (!extraction) return std::unexpected(std::string(already_text_message));
    const auto* earlier = std::get_if<domain::ExtractionOutcome::Ocr>(&extraction->outcome.value);
    if (earlier != nullptr && !earlier->missing_pages.empty()) {
        return ScanToRead{.document = found,
                          .page_count = extraction->page_count,
                          .wanted = earlier->missing_pages,
                          .adds_pages = true};
    }
    if (!std::holds_alternative<domain::ExtractionOutcome::NoTextLayer>(extraction->outcome.value)) {
        return std::unexpected(std::string(already_text_message));
    }
    return ScanToRead{.document = std::move(found),
                      .page_count = extraction->page_count,
                      .wanted = all_pages(extraction->page_count),
                      .adds_pages = false};
}

// The scan's bytes, still the file attached and no larger than any file the program reads.
[[nodiscard]] std::expected<std::string, std::string> read_scan_file(const AppState& state,
                                                                     const infra::repository::Document& document) {
    QLMR_TRY(matter, found_or(infra::repository::find_matter(*state.read_pool, document.matter_id),
                              domain::matters::matter_not_found_message(document.matter_id)));
    auto bytes = read_document_file(matter, document, extraction::max_extract_bytes);
    if (!bytes && bytes.error().kind == DocumentFileFailure::Kind::TooLarge) {
        return std::unexpected(extraction::too_large_to_process_message(bytes.error().size));
    }
    if (!bytes) return std::unexpected(message(bytes.error()));
    return std::move(*bytes);
}

// The reading itself, its run's ticket held and the scan marked.
[[nodiscard]] Answer read_scan(const AppState& state, runtime::BlockingPool& pool, const ids::Uuid& document_id,
                               const ScanToRead& scan, const LiveRuns::Ticket& live, const ReadingClient& client_for);

}  // namespace

Answer ocr_document(const AppState& state, const app_shell::AppHandle& app, const ids::Uuid& document_id) {
    // Always the selected model: a run reads with what the lawyer chose, never a default.
    return ocr_document_with(state, app.tasks(), document_id, selected_model_clients(state), true);
}

Answer ocr_document_with(const AppState& state, runtime::BlockingPool& pool, const ids::Uuid& document_id,
                         const ReadingClient& client_for, bool marked) {
    QLMR_TRY(scan, scan_to_read(state, document_id));
    // One reading of a scan at a time: two would each record what they read over the other's.
    // The ticket comes before the mark, so that a reading refused here never touches the live
    // one's mark.
    auto live = state.live_runs->begin(LiveRuns::Kind::Scan, document_id, scan.wanted.size(), scan.document.matter_id);
    if (!live) return std::unexpected(std::string(live.error()));
    const auto read = [&] { return read_scan(state, pool, document_id, scan, *live, client_for); };
    return marked ? with_reading_marked(state, document_id, read) : read();
}

namespace {

Answer read_scan(const AppState& state, runtime::BlockingPool& pool, const ids::Uuid& document_id,
                 const ScanToRead& scan, const LiveRuns::Ticket& live, const ReadingClient& client_for) {
    QLMR_TRY(bytes, read_scan_file(state, scan.document));

    QLMR_TRY(selection, require_role_selection(state, domain::ModelRole::Reading));
    QLMR_TRY(client, client_for(selection));
    const Reading reading{.state = state,
                          .document_id = document_id,
                          .page_count = scan.page_count,
                          .engine = fmt::format("{}/{}", selection.provider, selection.model),
                          .started_at = state.clock->now()};
    const Calls calls{client, "ocr-" + document_id.to_string(), selection.provider, live.stop_token()};
    const PageReading pages{.pool = pool, .bytes = bytes, .wanted = scan.wanted, .live = live};

    if (scan.adds_pages) {
        auto read = read_pages(pages, calls, reading);
        if (!read) return std::unexpected(std::move(read.error().text));
        return null_answer();
    }
    QLMR_TRY(whole, read_whole_file(reading, calls, bytes, scan.document.source_path));
    if (std::holds_alternative<whole::Recorded>(whole)) return null_answer();
    // Page by page, so that no page is cut, none is refused for the whole file's size, and each
    // paragraph has its page.
    QLMR_TRY_VOID(read_after_whole_file(std::move(whole), pages, calls, reading));
    return null_answer();
}

}  // namespace

}  // namespace qlmr::commands
