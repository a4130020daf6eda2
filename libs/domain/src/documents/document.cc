/*
 * Holds the rules of a document's event stream: which commands its state allows, and how each
 * event changes that state. handle_document_command checks a command against the loaded state and
 * returns an event or an error, changing nothing itself. DocumentAggregate::apply folds events
 * into the state that later commands are checked against. Both sides use is_scan to decide whether
 * a page reading is acceptable, and with_transcribed_page merges such a reading into the
 * extraction. Detaching drops the document but leaves a mark that blocks attaching and extracting
 * from then on.
 */
#include "domain/documents/document.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "domain/documents/transcript.h"
#include "result/overloaded.h"
#include "result/try.h"

namespace domain::documents {
namespace {

using Decision = std::expected<std::vector<DocumentEvent>, DocumentError>;

Decision one(DocumentEvent event) { return std::vector<DocumentEvent>{std::move(event)}; }

// Success means that state.document is set, and the callers dereference it on the strength of
// that.
std::expected<void, DocumentError> may_extract(const DocumentState& state) {
    // The mark first: a detached stream says why, not merely that nothing is attached.
    if (state.detached) return std::unexpected(DocumentError::ExtractAfterDetach);
    if (!state.document) return std::unexpected(DocumentError::NotAttached);
    return {};
}

}  // namespace

// The switch has no default, so a compiler can warn when a new error lacks a text. The return
// after it serves a value outside the enumerators.
std::string_view message(DocumentError error) {
    switch (error) {
        case DocumentError::AlreadyAttached: return "document already attached";
        case DocumentError::AttachAfterDetach:
            return "document was detached; re-attaching the file mints a new document";
        case DocumentError::NotAttached: return "document is not attached";
        case DocumentError::ExtractAfterDetach: return "document was detached; a removed document is not extracted";
        case DocumentError::NotAScan: return "only a scan can be read — this document already has text";
    }
    return "unknown document error";
}

std::string_view debug_name(DocumentError error) {
    switch (error) {
        case DocumentError::AlreadyAttached: return "AlreadyAttached";
        case DocumentError::AttachAfterDetach: return "AttachAfterDetach";
        case DocumentError::NotAttached: return "NotAttached";
        case DocumentError::ExtractAfterDetach: return "ExtractAfterDetach";
        case DocumentError::NotAScan: return "NotAScan";
    }
    return "Unknown";
}

// A stream with no state yet is judged as an empty one, so only Attach can succeed on it. An
// accepted command yields exactly one event; the caller's state stays as it was until that event
// is applied.
Decision handle_document_command(const std::optional<DocumentState>& loaded, const DocumentCommand& command) {
    static const DocumentState empty_stream;
    const DocumentState& state = loaded ? *loaded : empty_stream;
    return std::visit(result::Overloaded{
                          [&](const document_command::Attach& c) -> Decision {
                              // While a document is attached, a second attach is refused as a
                              // duplicate. Once it is detached the first test passes, and the mark
                              // refuses the attach instead.
                              if (state.document) return std::unexpected(DocumentError::AlreadyAttached);
                              if (state.detached) return std::unexpected(DocumentError::AttachAfterDetach);
                              return one(Attached{c.document_id, c.matter_id, c.title, c.kind, c.source_path,
                                                  c.size_bytes, c.attached_at});
                          },
                          [&](const document_command::Detach& c) -> Decision {
                              // Detaching twice also ends here, because the first Detached event
                              // cleared the document.
                              if (!state.document) return std::unexpected(DocumentError::NotAttached);
                              return one(Detached{state.document->document_id, c.detached_at});
                          },
                          [&](const document_command::Extract& c) -> Decision {
                              QLMR_TRY_VOID(may_extract(state));
                              return one(Extracted{state.document->document_id, c.extraction, c.extracted_at});
                          },
                          [&](const document_command::TranscribePage& c) -> Decision {
                              QLMR_TRY_VOID(may_extract(state));
                              // This also refuses a document that has not been extracted yet,
                              // since without an extraction nothing shows that it is a scan.
                              if (!is_scan(state.document->kind, state.document->extraction)) {
                                  return std::unexpected(DocumentError::NotAScan);
                              }
                              return one(PageTranscribed{state.document->document_id, c.page, c.paragraphs, c.engine,
                                                         c.reading_started_at, c.transcribed_at});
                          },
                      },
                      command);
}

// An Ocr outcome counts as well as a missing text layer. The first page read turns NoTextLayer
// into Ocr, and the remaining pages must still be accepted after that.
bool is_scan(DocumentKind kind, const Extraction& extraction) {
    return kind == DocumentKind::Pdf &&
           (std::holds_alternative<ExtractionOutcome::NoTextLayer>(extraction.outcome.value) ||
            std::holds_alternative<ExtractionOutcome::Ocr>(extraction.outcome.value));
}

bool is_scan(DocumentKind kind, const std::optional<Extraction>& extraction) {
    return extraction && is_scan(kind, *extraction);
}

// Gives the extraction as it stands after one more page has been read, or nullopt when `before` is
// not a scan. It takes `before` by value because it moves the old paragraphs out of it. The engine
// and the time come from the newest page, the page count is kept, and no mean confidence is
// carried over.
std::optional<Extraction> with_transcribed_page(DocumentKind kind, std::optional<Extraction> before,
                                                const PageTranscribed& page) {
    using Ocr = ExtractionOutcome::Ocr;
    if (!is_scan(kind, before)) return std::nullopt;
    const std::uint32_t page_count = before->page_count;
    std::vector<Paragraph> added;
    added.reserve(page.paragraphs.size());
    // The new paragraphs go in with index 0 whatever their place on the page, and without a clause
    // number.
    for (const std::string& text : page.paragraphs) added.push_back(Paragraph{page.page, 0, std::nullopt, text});

    // Null when this is the first page read, as the outcome is then still NoTextLayer. The pointer
    // looks into `before`, so that object must not be replaced while it is in use.
    Ocr* transcript = std::get_if<Ocr>(&before->outcome.value);
    std::vector<Paragraph> kept;
    std::vector<std::uint32_t> missing;
    if (transcript != nullptr) {
        // A page read again (its first recording never reached the read model, say) is the
        // latest reading of that page, never a second copy of it.
        kept = std::move(transcript->paragraphs);
        std::erase_if(kept, [&](const Paragraph& p) { return p.page == page.page; });
        std::ranges::copy_if(transcript->missing_pages, std::back_inserter(missing),
                             [&](std::uint32_t p) { return p != page.page; });
    } else {
        // The first reading makes the other pages missing: page 2 of 3 leaves 1 and 3, and a later
        // reading of page 1 leaves only 3. The counter is 64 bits wide so that the loop still ends
        // at the largest 32-bit page count.
        for (std::uint64_t p = 1; p <= page_count; ++p) {
            if (p != page.page) missing.push_back(static_cast<std::uint32_t>(p));
        }
    }
    Ocr ocr{.paragraphs = join_transcribed_pages(std::move(kept), std::move(added)),
            .engine = page.engine,
            .mean_confidence = std::nullopt,
            .missing_pages = std::move(missing),
            .pages_unknown = false};
    return Extraction{page_count, ExtractionOutcome{std::move(ocr)}, page.transcribed_at};
}

// Takes the state by value and returns it changed, so events can be folded one after another. It
// rejects nothing: an extraction or a page with no document to belong to is simply passed over.
std::optional<DocumentState> DocumentAggregate::apply(std::optional<DocumentState> state, const DocumentEvent& event) {
    std::visit(result::Overloaded{
                   [&](const Attached& e) {
                       if (!state) state.emplace();
                       // A newly attached document starts without an extraction. The detached mark
                       // is not touched here.
                       state->document = AttachedDocument{e.document_id, e.matter_id,  e.title,       e.kind,
                                                          e.source_path, e.size_bytes, e.attached_at, std::nullopt};
                   },
                   [&](const Extracted& e) {
                       // Replaces the whole extraction, including pages transcribed before it.
                       if (state && state->document) state->document->extraction = e.extraction;
                   },
                   [&](const PageTranscribed& e) {
                       if (!state || !state->document) return;
                       auto& document = *state->document;
                       // A page of a Word file or of a PDF with text (a log edited by hand) leaves its text alone.
                       if (!is_scan(document.kind, document.extraction)) return;
                       // The test above has to come first. For a document that is no scan the call
                       // returns nullopt, and assigning that would wipe out its existing
                       // extraction.
                       document.extraction = with_transcribed_page(document.kind, std::move(document.extraction), e);
                   },
                   [&](const Detached&) {
                       // Creates the state if there was none, so that the mark is kept even when
                       // no Attached event came before. The mark must outlast the document,
                       // because the command checks use it to tell a removed document from one
                       // that was never attached.
                       if (!state) state.emplace();
                       state->document.reset();
                       state->detached = true;
                   },
               },
               event.as_variant());
    return state;
}

}  // namespace domain::documents
