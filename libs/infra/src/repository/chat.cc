/*
 * Reads a matter's chat messages in ascending seq order; one row that cannot be decoded fails the
 * whole list.
 */
#include "infra/repository/chat.h"

#include "decode.h"
#include "infra/repository/rows.h"

namespace infra::repository {

std::expected<std::vector<ChatMessage>, Error> list_chat_messages(sqldb::Pool& pool, const ids::Uuid& matter_id) {
    QLMR_TRY(rows,
             detail::query_by_id(pool, "SELECT * FROM chat_messages WHERE matter_id = ? ORDER BY seq ASC", matter_id));
    return detail::decode_all(rows, decode_chat_message_row);
}

}  // namespace infra::repository
