// What stops a table or draft run part-way. A step that cannot be recorded for a reason that
// would fail every later step as well (the disk full, the data folder read-only, the event log
// failing, the table or draft gone) stops the run, and so does deleting the table, the draft
// or their matter, which cancels the live run's token. Once stopped no further model call is
// started, the calls in flight are cancelled and never recorded as answers, and every item not
// yet recorded fails with the stop's text; a run whose table or draft is gone records and
// announces nothing more. The lawyer may stop a run too: then every item not yet recorded
// fails with "stopped". Used on the run's own thread only; the token may be cancelled from any
// thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "actors/command/error.h"
#include "commands/context.h"
#include "ids/uuid.h"
#include "runtime/cancellation.h"

namespace qlmr::commands {

// The failure of the items a stopped run leaves, one text per cause.
struct StopTexts {
    std::string_view disk_full;
    std::string_view read_only;
    std::string_view disk_failed;
    std::string_view not_written;  // any other failure to record
};

// What the items of a run the lawyer stopped fail with.
inline constexpr std::string_view stopped_by_lawyer_text = "stopped";

class RunStop {
public:
    // `asked` is set when the lawyer stopped the run.
    RunStop(runtime::CancellationToken token, StopTexts texts, std::shared_ptr<const std::atomic<bool>> asked = {})
        : token_(std::move(token)), texts_(texts), asked_(std::move(asked)) {}

    // After a step could not be recorded with `error`: true when the run stops because of it.
    // A step whose column or section alone was removed fails only that item; one whose table or
    // draft no longer exists leaves the run gone.
    [[nodiscard]] bool stops_on(const actors::CommandError& error);

    // Stops the run for a cause its calls met (the provider given up on): the items left fail
    // with `text`. Nothing when stopped already.
    void stop_with(std::string text);

    [[nodiscard]] bool stopped() const { return token_.is_cancelled(); }
    // Stopped because what the run writes to is gone: nothing further is recorded or announced.
    [[nodiscard]] bool gone() const { return stopped() && !text_ && !asked(); }
    // What the items left fail with; only once stopped, not gone.
    [[nodiscard]] const std::string& text() const { return text_ ? *text_ : lawyer_stopped_; }

    // Whether a failure mark is still worth trying: not once one has failed too (the launch
    // after this one marks the rest as stopped).
    [[nodiscard]] bool can_record() const { return can_record_; }
    void mark_failed() { can_record_ = false; }

    [[nodiscard]] const runtime::CancellationToken& token() const { return token_; }

private:
    [[nodiscard]] bool asked() const { return asked_ && asked_->load(); }

    runtime::CancellationToken token_;
    StopTexts texts_;
    std::shared_ptr<const std::atomic<bool>> asked_;
    std::optional<std::string> text_;
    std::string lawyer_stopped_{stopped_by_lawyer_text};
    bool can_record_ = true;
};

// "stop_run": the lawyer stops the table run, draft run or reading of a scan with this id.
// The calls in flight are cancelled; what is answered is kept. Null whether or not one was live
// (it may have ended a moment ago).
[[nodiscard]] Answer stop_run(const AppState& state, const ids::Uuid& id);

}  // namespace qlmr::commands
