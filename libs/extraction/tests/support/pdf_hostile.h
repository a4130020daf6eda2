// Small PDFs that ask a reader for far more than their size: forms that draw the form below
// them many times, a content stream that inflates a thousandfold, a page tree of very many
// empty pages. Built by hand at test time (target infra_test_support).
#pragma once

#include <cstddef>
#include <string>

namespace extraction::testing {

// One page drawing a form `copies` times; each form draws the next one `copies` times, and
// the innermost, `levels` down, shows one letter: copies^levels letters from a file of about
// two kilobytes. `spread` moves each copy a little, so that no two letters fall on one spot.
[[nodiscard]] std::string nested_forms_pdf(int levels, int copies, bool spread = false);

// One page whose single content stream, deflated, inflates to `inflated_bytes` of text
// showing letters.
[[nodiscard]] std::string inflating_text_pdf(std::size_t inflated_bytes);

// `pages` blank pages, all kids of one flat page-tree node.
[[nodiscard]] std::string empty_pages_pdf(std::size_t pages);

}  // namespace extraction::testing
