// Compact JSON text of a value, written in one pass into one buffer sized up front: a request
// body carries megabytes of document text, and the general serializer goes byte by byte
// through a small buffer. The bytes are the ones `dump(-1, ' ', false, replace)` writes; a
// string that is not well-formed UTF-8 is left to that serializer, which replaces what is
// ill-formed.
#pragma once

#include <string>

#include "tavix-protocol/content.h"

namespace tavix::llm::wire {

[[nodiscard]] std::string compact_json(const protocol::Json& value);

}  // namespace tavix::llm::wire
