// "ocr_document": a scan (a PDF recorded without a text layer) read by the model of the role
// "reading". The whole PDF goes in one request that asks for a mark before each page, so
// that each paragraph carries its page (or, when the marks do not tell the pages apart, none
// and the outcome says so). A client that cannot carry a PDF, or a transcript cut at the
// model's output limit, gets the pages' JPEG pictures instead, one request per page, at most
// four at a time and the first 40 pages a run; the pages not read are named in the outcome,
// and a later run reads only those. A refused answer, or a cut or refused page, is never
// taken for a reading. The transcript is recorded as the document's `ocr` extraction through
// the command actor; nothing is recorded when no request gave a reply. Called by the
// dispatcher on a task thread, which it holds until the last reply is in.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app_shell/app_handle.h"
#include "commands/context.h"
#include "commands/selection.h"
#include "ids/uuid.h"
#include "runtime/executor.h"
#include "tavix-llm/client.h"

namespace qlmr::commands {

// Every request's system message, unchanged.
extern const std::string_view transcription_prompt;

[[nodiscard]] Answer ocr_document(const AppState& state, const app_shell::AppHandle& app, const ids::Uuid& document_id);

// The client for the role's provider and model, or the error text the command fails with.
using ReadingClient = ModelClientFor;

// The command with the client made by `client_for` and the page requests run on `pool`.
[[nodiscard]] Answer ocr_document_with(const AppState& state, runtime::BlockingPool& pool, const ids::Uuid& document_id,
                                       const ReadingClient& client_for);

}  // namespace qlmr::commands
