#include "domain/documents/document.h"

#include <utility>
#include "result/overloaded.h"

namespace domain::documents {
namespace {

using Decision = std::expected<std::vector<DocumentEvent>, DocumentError>;

Decision one(DocumentEvent event) { return std::vector<DocumentEvent>{std::move(event)}; }

}  // namespace

std::string_view message(DocumentError error) {
    switch (error) {
        case DocumentError::AlreadyAttached: return "document already attached";
        case DocumentError::AttachAfterDetach:
            return "document was detached; re-attaching the file mints a new document";
        case DocumentError::NotAttached: return "document is not attached";
        case DocumentError::ExtractAfterDetach: return "document was detached; a removed document is not extracted";
    }
    return "unknown document error";
}

std::string_view debug_name(DocumentError error) {
    switch (error) {
        case DocumentError::AlreadyAttached: return "AlreadyAttached";
        case DocumentError::AttachAfterDetach: return "AttachAfterDetach";
        case DocumentError::NotAttached: return "NotAttached";
        case DocumentError::ExtractAfterDetach: return "ExtractAfterDetach";
    }
    return "Unknown";
}

Decision handle_document_command(const std::optional<DocumentState>& loaded, const DocumentCommand& command) {
    static const DocumentState empty_stream;
    const DocumentState& state = loaded ? *loaded : empty_stream;
    return std::visit(result::Overloaded{
                          [&](const document_command::Attach& c) -> Decision {
                              if (state.document) return std::unexpected(DocumentError::AlreadyAttached);
                              if (state.detached) return std::unexpected(DocumentError::AttachAfterDetach);
                              return one(Attached{c.document_id, c.matter_id, c.title, c.kind, c.source_path,
                                                  c.size_bytes, c.attached_at});
                          },
                          [&](const document_command::Detach& c) -> Decision {
                              if (!state.document) return std::unexpected(DocumentError::NotAttached);
                              return one(Detached{state.document->document_id, c.detached_at});
                          },
                          [&](const document_command::Extract& c) -> Decision {
                              // The mark first: a detached stream says why, not merely that nothing is attached.
                              if (state.detached) return std::unexpected(DocumentError::ExtractAfterDetach);
                              if (!state.document) return std::unexpected(DocumentError::NotAttached);
                              return one(Extracted{state.document->document_id, c.extraction, c.extracted_at});
                          },
                      },
                      command);
}

std::optional<DocumentState> DocumentAggregate::apply(std::optional<DocumentState> state, const DocumentEvent& event) {
    std::visit(result::Overloaded{
                   [&](const Attached& e) {
                       if (!state) state.emplace();
                       state->document = AttachedDocument{e.document_id, e.matter_id,  e.title,       e.kind,
                                                          e.source_path, e.size_bytes, e.attached_at, std::nullopt};
                   },
                   [&](const Extracted& e) {
                       if (state && state->document) state->document->extraction = e.extraction;
                   },
                   [&](const Detached&) {
                       if (!state) state.emplace();
                       state->document.reset();
                       state->detached = true;
                   },
               },
               event.as_variant());
    return state;
}

}  // namespace domain::documents
