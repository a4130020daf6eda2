/*
 * Wraps a plain string as a message part holding one text block.
 */
#include "tavix-llm/request.h"

#include <utility>

namespace tavix::llm {

MessagePart text_part(std::string text) { return ContentBlock{protocol::TextContent{std::move(text)}}; }

}  // namespace tavix::llm
