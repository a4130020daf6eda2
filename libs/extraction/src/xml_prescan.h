// What the DOCX reader does to a part before libxml2 sees it: bytes that do not decode and
// references that would stop the parser are taken out, so that a part the word processor
// opens is read too. Pure functions over the part's bytes; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace extraction::docx_detail {

// Bytes of a UTF-8 part that do not decode are skipped, as a reader of the text would skip
// them; libxml2 would instead refuse the part or read the rest of it as Latin-1. Nothing
// when the part is well formed, or in another encoding (UTF-16 or UTF-32 told by a byte
// order mark or a NUL among the first four bytes).
[[nodiscard]] std::optional<std::string> drop_undecodable_bytes(std::string_view xml);

// libxml2 stops at the first undeclared entity or bad character reference, where the
// reading is to go on without it. So every reference other than the five predefined ones
// and a valid character is taken out of text and attribute values before parsing; comments,
// CDATA, processing instructions and the document type are left as they are. Declared
// entities go too: they would not be expanded anyway. Anything that is not a reference,
// such as a bare "&", stays for libxml2 to refuse. Nothing when no reference had to go,
// so the usual part is not copied, and for a part in UTF-16 or UTF-32, whose bytes are not
// its characters.
[[nodiscard]] std::optional<std::string> drop_unusable_references(std::string_view xml);

}  // namespace extraction::docx_detail
