// The citations block at the end of a chat answer (the input). Checks that the shown text is
// the answer before the block, that every citation comes from one line of the block, and that
// nothing after the block's end is read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "docs_invariants.h"
#include "domain/citations/protocol.h"

namespace {

using namespace qlmr::fuzz;
namespace citations = domain::citations;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer = as_text(data, size);
    const citations::SplitAnswer split = citations::split_citations(answer);

    // Without a marker, open is npos and substr(0, npos) is the whole answer, so the next three
    // checks also hold for an answer with no block.
    const std::size_t open = answer.find(citations::citations_open_marker);
    const std::string_view before = answer.substr(0, open);
    require(before.starts_with(split.text), "the shown text is the answer's own opening");
    require(domain::trim_white_space(before.substr(split.text.size())).empty(),
            "the shown text loses only the white space before the block");
    // The empty test has to come first, because back() on an empty string is undefined.
    require(split.text.empty() || !domain::is_white_space(domain::to_code_points(split.text).back()),
            "the shown text has no trailing white space");
    if (open == std::string_view::npos) {
        require(split.citations.empty(), "no block, no citations");
        return 0;
    }

    std::string_view block = answer.substr(open + citations::citations_open_marker.size());
    // The close marker is searched for only after the open one, so one standing earlier in the
    // answer ends nothing. If there is none, find gives npos and the block runs to the end of the
    // answer.
    block = block.substr(0, block.find(citations::citations_close_marker));
    std::size_t lines = 0;
    // Counts lines independently of the parser. For "1\ta\n\n2\tb" the blank middle line is passed
    // over, and the last piece, having no feed, empties rest and ends the loop with lines at 2.
    for (std::string_view rest = block; !rest.empty();) {
        const std::size_t feed = rest.find('\n');
        if (!domain::trim_white_space(rest.substr(0, feed)).empty()) ++lines;
        rest = feed == std::string_view::npos ? std::string_view{} : rest.substr(feed + 1);
    }
    require(split.citations.size() == lines, "one citation per non-blank line of the block");

    for (std::size_t i = 0; i < split.citations.size(); ++i) {
        const domain::CitationRef& citation = split.citations[i];
        require(citation.label == fmt::format("[{}]", citation.number), "a citation's label is its number");
        if (!citation.span) continue;
        const std::string& quote = *citation.span;
        require(!quote.empty() && domain::trim_white_space(quote) == quote, "a quote is trimmed and not empty");
        require(quote.find('\n') == std::string::npos, "a quote is on its one line");
        // Searched in the block and not in the answer, so a quote found only in the prose around
        // the block breaks the promise.
        require(block.find(quote) != std::string_view::npos, "a quote is text of the block");
    }
    return 0;
}
