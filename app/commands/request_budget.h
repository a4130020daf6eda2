// How much a model request may carry for the chosen model, and about how much one carries,
// judged before the request is built or sent: a request beyond the model's context window can
// only fail, after a long upload. Only a window the provider's model list gives (or one the
// provider stated in refusing a request) refuses anything here; where none is known the request
// goes (a very large one once the lawyer said so), and the provider's own answer says whether
// it was too long. Where such an answer showed our estimate short of the provider's count,
// later requests of that job to that model are judged, and named, as the provider would count
// them.
//
// Called from command bodies and run tasks on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/selection.h"
#include "domain/common/value_sets.h"
#include "infra/chat/document_blocks.h"
#include "infra/provider/model_windows.h"
#include "lib/app_state.h"
#include "tavix-llm/tokens.h"
#include "tavix-protocol/tool.h"

namespace qlmr::commands {

// The one estimate of a text's tokens that every job uses.
using tavix::llm::estimated_tokens;

// The tokens a document's block brings into a prompt; 0 for a document without text.
[[nodiscard]] std::uint64_t document_tokens(const infra::chat::CachedDocument& document);

struct ModelWindow {
    std::optional<std::uint64_t> tokens;  // the model's context window, when known
    double scale = 1.0;                   // our estimate times this reads as the provider counts
    bool key_refused = false;             // the provider refused the key in reading its list
    bool list_pending = false;            // the model list was still being read
};

// The context window of the selection's model, when known, with the scale its provider's
// refusals of this job's requests showed our estimate to need. Every request is judged against
// it, however small: the model list is asked once for the process (through the application
// state), and a window the provider stated holds whatever the list says. A list still being read
// is waited for a few seconds at most (not at all without `wait`); one that is not read by then
// leaves the window unknown.
[[nodiscard]] ModelWindow model_window(const AppState& state, const RequiredSelection& selection,
                                       domain::ModelRole role, bool wait = true);
// The same for a task that outlives its command's state.
[[nodiscard]] ModelWindow model_window(infra::provider::ModelWindows& windows, infra::provider::SecretStore& keys,
                                       const RequiredSelection& selection, domain::ModelRole role, bool wait = true);

// "Google Gemini did not accept this key — check it in Settings" when the provider refused the
// key in reading its list: every request would fail the same way, so none is marked or sent.
[[nodiscard]] std::optional<std::string> refused_key_text(const ModelWindow& window,
                                                          const RequiredSelection& selection);

// The window a run judges each of its requests against just before sending it: one a provider
// stated since the run began (in refusing a request of this run or of another job), else
// `at_start`; and the scale for this job as it stands now. The model list is not asked again.
[[nodiscard]] ModelWindow window_now(infra::provider::ModelWindows& windows, const RequiredSelection& selection,
                                     domain::ModelRole role, const ModelWindow& at_start);

// Whether `tokens` of request, by our estimate scaled as the window's provider counts, leave a
// known window room for the answer; any request fits a window not known.
[[nodiscard]] bool fits(std::uint64_t tokens, const ModelWindow& window);

// The tokens by our estimate that a known window still has room for after `tokens` and the
// answer; none left is 0.
[[nodiscard]] std::uint64_t room_after(std::uint64_t tokens, const ModelWindow& window);

// Above this many tokens, a request to a model whose window is not known goes only once the
// lawyer has said so: the provider may refuse it after a long upload, or take and charge it.
inline constexpr std::uint64_t unknown_window_question_above = 200'000;

// The question to ask before sending a request of `tokens` beyond that to `model` when its window
// is not known: "about 1,162,000 tokens to {model}, whose limit this program does not know —
// send anyway?". None when the window is known or the request is smaller. The commands fail
// with it unless asked to send anyway (the window asks, then sends the command again).
[[nodiscard]] std::optional<std::string> unknown_window_question(std::uint64_t tokens, const ModelWindow& window,
                                                                 std::string_view model);

// A document a request would carry, for naming what to leave out.
struct SizedPart {
    std::string title;
    std::uint64_t tokens = 0;
};

// The refusal of a request of `tokens` beyond `window`: where the room kept for the answer alone
// passes the window, `answer_room_text` (no document could help); else `too_long_text` with the
// answer's room named, then the largest parts whose leaving out makes the rest fit (when that is known, else
// the largest), at most five by name and how many more, then `where` ("in the scope panel to
// ask about the rest"). Every figure is scaled as the window's provider counts.
[[nodiscard]] std::string too_long_refusal(domain::ModelRole role, std::uint64_t tokens, const ModelWindow& window,
                                           std::vector<SizedPart> parts, std::string_view where);

// The refusal of a request whose one document is beyond `window` (a table's row): as above,
// `answer_room_text` where the answer's room alone passes the window; else `too_long_text`
// with the answer's room named, then how far over it is once the answer has its room. There is
// nothing else to leave out.
[[nodiscard]] std::string too_long_refusal(domain::ModelRole role, std::uint64_t tokens, const ModelWindow& window);

// The plain words for a call of `estimated` tokens by our estimate that the provider refused as
// too long, naming the parts to leave out as `too_long_refusal` does with the figures the
// provider gave (the parts scaled to its count); the window it stated, and how far its count
// was over our estimate, are kept in `windows` for later requests of this job to that model.
// Nothing for any other failure.
[[nodiscard]] std::optional<std::string> provider_too_long_words(infra::provider::ModelWindows& windows,
                                                                 const RequiredSelection& selection,
                                                                 domain::ModelRole role,
                                                                 const tavix::protocol::ToolError& error,
                                                                 std::uint64_t estimated, std::vector<SizedPart> parts,
                                                                 std::string_view where);

// The same for a request of one document, in the words of the one-document refusal.
[[nodiscard]] std::optional<std::string> provider_too_long_words(infra::provider::ModelWindows& windows,
                                                                 const RequiredSelection& selection,
                                                                 domain::ModelRole role,
                                                                 const tavix::protocol::ToolError& error,
                                                                 std::uint64_t estimated);

}  // namespace qlmr::commands
