// The DOCX reader on its three XML parts: the input is word/document.xml, then (after a NUL
// byte) word/numbering.xml and (after another) word/styles.xml, packed as stored entries of a
// package. The pre-scan, the three passes and the list numbering are all on the way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docx_builder.h"
#include "docx_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qlmr::fuzz;
    static constexpr std::string_view names[] = {"word/document.xml", "word/numbering.xml", "word/styles.xml"};
    const std::vector<std::string_view> parts = fields(as_text(data, size), '\0', std::size(names));
    std::vector<test_support::RawEntry> entries;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        entries.push_back(test_support::stored_entry(std::string(names[i]), std::string(parts[i])));
    }
    read_and_check_docx(test_support::build_raw_zip(entries), parts[0].size());
    return 0;
}
