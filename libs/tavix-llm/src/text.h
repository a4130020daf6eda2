// Text helpers of the transport: trimming and lossy UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tavix::llm::detail {

[[nodiscard]] std::string_view trim(std::string_view s);
[[nodiscard]] bool is_utf8(std::string_view s);
// Invalid sequences become U+FFFD, one per maximal invalid run of a sequence.
void append_lossy_utf8(std::string& out, std::string_view bytes);
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);
[[nodiscard]] std::string latin1_to_utf8(std::string_view bytes);

}  // namespace tavix::llm::detail
