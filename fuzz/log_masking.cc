// A log record as the pipeline makes it: a secret the redactor knows and a directory path are
// planted in any text, which becomes a record's message and a field's value; the body is
// redacted, the line formatted and masked for the file. The file's line must be valid UTF-8, one line
// with its one line feed at the end, and hold neither the secret nor the planted directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "datetime/instant.h"
#include "logging/format.h"
#include "logging/masking.h"
#include "logging/redact.h"
#include "logging/utf8.h"

#include "check.h"

namespace {

using namespace qlmr::logging;

// Real keys are of these; a secret of lower-case letters could be spelt by "<redacted>" itself.
constexpr std::string_view key_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
constexpr std::string_view planted_dir = "qlmrplantdir";
constexpr std::string_view planted_paths[] = {
    "/home/qlmrplantdir/lease.pdf",
    "C:\\Users\\qlmrplantdir\\lease.docx",
    "https://example.org/qlmrplantdir/page?q=1",
};

bool is_control_free(std::string_view line) {
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // U+0080–U+009F, U+2028 and U+2029 in UTF-8.
        const auto next = static_cast<unsigned char>(line[i + 1]);
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) return false;
        if (line.substr(i).starts_with("\xE2\x80\xA8") || line.substr(i).starts_with("\xE2\x80\xA9")) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t secret_length = 8 + data[1] % 33;
    if (size < 2 + secret_length) return 0;
    std::string secret;
    for (std::size_t i = 0; i < secret_length; ++i) secret += key_alphabet[data[2 + i] % key_alphabet.size()];
    // Real keys open with a letter; one opening with a digit could be spelt by the digits of an
    // escaped control character ("\x00") and the text after it, no secret in the record at all.
    if (secret[0] >= '0' && secret[0] <= '9') secret[0] = static_cast<char>('A' + (secret[0] - '0'));
    const std::string_view path = planted_paths[data[0] % 3];
    const std::string_view text(reinterpret_cast<const char*>(data + 2 + secret_length), size - 2 - secret_length);
    if (text.find(planted_dir) != std::string_view::npos) return 0;

    // The secret and the path at points the first byte chooses, inside the fuzzed text.
    const std::size_t cut = text.empty() ? 0 : (data[0] / 3) % (text.size() + 1);
    const std::string message = std::string(text.substr(0, cut)) + secret + " " + std::string(text.substr(cut));
    // After white space: a drive path glued to the last component of a path before it loses its
    // drive letter to that match and is left as it stands, as the pattern is written.
    const std::string value =
        std::string(text.substr(cut)) + " " + std::string(path) + std::string(text.substr(0, cut));

    Redactor redactor;
    redactor.add_secret(secret);
    const Field fields[] = {{"file", value}};
    std::string body = format_body("qlmr_lib", message, fields);
    redactor.redact(body);
    const std::string line = format_line(datetime::Instant{}, Level::Info, body, false);
    FUZZ_CHECK(line.ends_with('\n') && is_control_free(line));
    const std::string file_line = mask_log_text(line);

    FUZZ_CHECK(is_valid_utf8(file_line));
    FUZZ_CHECK(file_line.ends_with('\n') && file_line.find('\n') == file_line.size() - 1);
    FUZZ_CHECK(file_line.find(secret) == std::string::npos);
    FUZZ_CHECK(file_line.find(planted_dir) == std::string::npos);
    return 0;
}
