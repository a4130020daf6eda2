// Text helpers of the transport: trimming and Latin-1 read as UTF-8 (well-formedness is libs/utf8's).
#pragma once

#include <string>
#include <string_view>

namespace tavix::llm::detail {

[[nodiscard]] std::string_view trim(std::string_view s);
[[nodiscard]] std::string latin1_to_utf8(std::string_view bytes);

}  // namespace tavix::llm::detail
