// "ocr_document": a scan (a PDF recorded without a text layer) read by the model of the role
// "reading". The whole PDF goes in one request that asks for a mark before each page, so
// that each paragraph carries its page. The pages' JPEG pictures go instead, one request per
// page, at most four at a time and the first 40 pages a run, when the client cannot carry a
// PDF, when the file is beyond what the provider is known to take (judged before sending) or
// the provider refuses it for its size, when the transcript is cut at the model's output
// limit, and when its marks do not tally with the pages; each page is recorded as its reply
// comes in, so a run cut short keeps what it was answered, the pages not read are named in the
// outcome, and a later run reads only those. Only when no page could be read apart is a
// transcript whose marks do not tally kept, its pages as far as the marks place them. A
// refused answer, or a cut or refused page, is never taken for a reading; nothing is recorded
// when no request gave a reply. One reading of a document at a time. Called by the dispatcher
// on a task thread, which it holds until the last reply is in.
#pragma once

#include <expected>
#include <string>

#include "app_shell/app_handle.h"
#include "commands/context.h"
#include "commands/selection.h"
#include "ids/uuid.h"
#include "runtime/executor.h"
#include "tavix-llm/client.h"

namespace qlmr::commands {

[[nodiscard]] Answer ocr_document(const AppState& state, const app_shell::AppHandle& app, const ids::Uuid& document_id);

// The client for the role's provider and model, or the error text the command fails with.
using ReadingClient = ModelClientFor;

// The command with the client made by `client_for` and the page requests run on `pool`; the
// scan is marked while it is read (commands/scan_reading.h) when `marked`, as the command does.
[[nodiscard]] Answer ocr_document_with(const AppState& state, runtime::BlockingPool& pool, const ids::Uuid& document_id,
                                       const ReadingClient& client_for, bool marked = false);

}  // namespace qlmr::commands
