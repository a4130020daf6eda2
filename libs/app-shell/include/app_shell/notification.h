// The backend's notifications for the window: one variant per UI event, in the fixed tag
// order, sent on one broadcast channel of 256 whose only receiver is the UI event bridge.
// Sends never wait; a lagging bridge loses the oldest notifications.
//
// Plain values that own every text and record they carry; built by any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "domain/drafting/section_content.h"
#include "domain/tabular/records.h"
#include "ids/uuid.h"
#include "infra/repository/views.h"
#include "runtime/broadcast.h"

namespace app_shell {

namespace notification {
struct DataReceived {};  // 0
struct DataReady {};     // 1
struct ChatToken {       // 2
    ids::Uuid matter_id;
    ids::Uuid message_id;
    std::string token;
};
struct ChatCompleted {  // 3
    ids::Uuid matter_id;
    std::shared_ptr<const infra::repository::ChatMessage> message;  // never null
};
struct ChatFailed {  // 4
    ids::Uuid matter_id;
    std::shared_ptr<const infra::repository::ChatMessage> message;  // never null
    std::string error;
};
struct TableCellStarted {  // 5
    ids::Uuid table_id;
    ids::Uuid row_document_id;
    ids::Uuid column_id;
};
struct TableCellDone {  // 6
    ids::Uuid table_id;
    domain::tabular::TabularCell cell;
};
struct TableCellFailed {  // 7
    ids::Uuid table_id;
    ids::Uuid row_document_id;
    ids::Uuid column_id;
    std::string error;
};
struct DraftSectionStarted {  // 8
    ids::Uuid draft_id;
    ids::Uuid section_id;
};
struct DraftSectionDone {  // 9
    ids::Uuid draft_id;
    domain::drafting::SectionContent content;
};
struct DraftSectionFailed {  // 10
    ids::Uuid draft_id;
    ids::Uuid section_id;
    std::string error;
};
// A busy provider is being waited out: a table or draft run (its id) or a chat answer (the
// matter's id and the answer's).
struct ProviderWaiting {  // 11
    ids::Uuid id;
    std::optional<ids::Uuid> message_id;
    std::uint64_t seconds = 0;
    std::string text;  // "Google Gemini is busy — waiting 20 s, then going on"
};
}  // namespace notification

// The variant index is the tag.
using UiNotification =
    std::variant<notification::DataReceived, notification::DataReady, notification::ChatToken,
                 notification::ChatCompleted, notification::ChatFailed, notification::TableCellStarted,
                 notification::TableCellDone, notification::TableCellFailed, notification::DraftSectionStarted,
                 notification::DraftSectionDone, notification::DraftSectionFailed, notification::ProviderWaiting>;

inline constexpr std::size_t notification_capacity = 256;

using NotificationSender = runtime::BroadcastSender<UiNotification>;
using NotificationReceiver = runtime::BroadcastReceiver<UiNotification>;

}  // namespace app_shell
