// The DOCX reader on its three XML parts: the input is word/document.xml, then (after a NUL
// byte) word/numbering.xml and (after another) word/styles.xml, packed as stored entries of a
// package. The pre-scan, the three passes and the list numbering are all on the way. A body
// in UTF-8 is read once more in UTF-16 and must give the same paragraphs: the pre-scan works
// on bytes, and once cut a UTF-16 part between the bytes of a character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docx_builder.h"
#include "docx_read.h"

namespace {

using namespace qlmr::fuzz;

// The body in UTF-16, little- or big-endian by the input's size, with a byte order mark
// unless its declaration lets libxml2 tell the encoding; none when it has no UTF-16 twin.
std::optional<std::string> wide_body(std::string body, std::size_t size) {
    if (!domain::is_valid_utf8(body) || body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    if (const std::size_t at = body.find(R"(encoding="UTF-8")"); at != std::string::npos) {
        body.replace(at, 16, R"(encoding="UTF-16")");
    }
    if (body.find("encoding") != std::string::npos && body.find(R"(encoding="UTF-16")") == std::string::npos) {
        return std::nullopt;
    }
    const bool little_endian = size % 2 == 0;
    const bool mark = !body.starts_with("<?xml") || size % 4 >= 2;
    return test_support::utf16(mark ? "\uFEFF" + body : body, little_endian);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view names[] = {"word/document.xml", "word/numbering.xml", "word/styles.xml"};
    const std::vector<std::string_view> parts = fields(as_text(data, size), '\0', std::size(names));
    std::vector<test_support::RawEntry> entries;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        entries.push_back(test_support::stored_entry(std::string(names[i]), std::string(parts[i])));
    }
    const DocxRead narrow = read_and_check_docx(test_support::build_raw_zip(entries), parts[0].size());

    // References are dropped from UTF-8 parts only, so only a body without any compares.
    if (parts[0].find('&') != std::string_view::npos) return 0;
    const std::optional<std::string> wide = wide_body(std::string(parts[0]), size);
    if (!wide) return 0;
    entries[0] = test_support::stored_entry(std::string(names[0]), *wide);
    const DocxRead twin = read_and_check_docx(test_support::build_raw_zip(entries), std::nullopt);
    require(twin.has_value() == narrow.has_value() && (!twin || *twin == *narrow),
            "a body reads the same in UTF-16 as in UTF-8");
    return 0;
}
