// The DOCX reader on a whole package (the input): the ZIP reading, its size caps and
// decompressors, then the parts.
#include <cstddef>
#include <cstdint>

#include "docx_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qlmr::fuzz::read_and_check_docx(qlmr::fuzz::as_text(data, size), std::nullopt);
    return 0;
}
