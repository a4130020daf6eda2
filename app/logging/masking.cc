/*
 * Replaces file paths in log text with a placeholder and writes the result to the log file. Text
 * is first repaired to valid UTF-8, because mask_paths tells PCRE2 to skip its own check, and then
 * searched with one compiled pattern shared by all threads, each using its own match block.
 * mask_log_text returns the masked text, while MaskingLogWriter sends it to file_ until it is
 * written or an error stops it.
 */
#include "logging/masking.h"

// Must come before the include: it makes the unsuffixed PCRE2 names stand for the 8-bit library,
// which takes UTF-8.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>

#include "logging/utf8.h"

namespace qlmr::logging {

namespace {

struct CompiledPattern {
    pcre2_code* code = nullptr;
    std::uint32_t url_group = 0;
    std::uint32_t urlpath_group = 0;
};

const CompiledPattern& compiled_pattern() {
    // Initialising a function-local static is thread-safe, so the first caller compiles the
    // pattern and the others wait. The code is never freed and stays valid for every thread's
    // match block.
    static const CompiledPattern pattern = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        // UCP makes \s the Unicode whitespace class; without it, it would be ASCII only.
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(path_mask_source.data()), path_mask_source.size(),
                                         PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
        if (code == nullptr) {
            std::fputs("the literal path mask pattern compiled at start-up failed to compile\n", stderr);
            // Going on without the pattern would mean writing paths unmasked, so the process ends
            // instead.
            std::abort();
        }
        (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter serves when JIT is absent
        // path_mask_source must keep groups with these two names, since append_replacement uses
        // their numbers to index the match offsets.
        const auto group = [&](const char* name) {
            return static_cast<std::uint32_t>(
                pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(name)));
        };
        return CompiledPattern{code, group("url"), group("urlpath")};
    }();
    return pattern;
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// One match block per thread: the pattern is shared, match state is not.
pcre2_match_data* thread_match_data() {
    // Made on a thread's first use and freed when the thread ends. Sizing it from the pattern
    // gives every group its pair of offsets. The next match on the same thread overwrites the
    // contents.
    thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(compiled_pattern().code, nullptr));
    return data.get();
}

bool group_took_part(const PCRE2_SIZE* ovector, std::uint32_t group) { return ovector[2 * group] != PCRE2_UNSET; }

void append_replacement(std::string& out, std::string_view match, const PCRE2_SIZE* ovector, PCRE2_SIZE start,
                        const CompiledPattern& pattern) {
    if (group_took_part(ovector, pattern.url_group)) {
        if (!group_took_part(ovector, pattern.urlpath_group)) {
            out.append(match);
            return;
        }
        const PCRE2_SIZE url_end = ovector[2 * pattern.url_group + 1];
        // The offsets count from the start of the whole text and `match` begins at `start`, hence
        // the subtraction: with start 10 and url_end 30, the first 20 bytes are kept and the URL's
        // path is replaced.
        out.append(match.substr(0, url_end - start)).append("/<path>");
        return;
    }
    // The last component is kept because it helps in reading the log: a match of "/srv/data/a.txt"
    // becomes "<path>/a.txt". A match that ends in a separator becomes "<path>/".
    const std::size_t separator = match.find_last_of("/\\");
    if (separator == std::string_view::npos) {
        out.append("<path>");
        return;
    }
    out.append("<path>/").append(match.substr(separator + 1));
}

}  // namespace

const pcre2_real_code_8& path_mask_pattern() { return *compiled_pattern().code; }

std::optional<std::string> mask_paths(std::string_view utf8) {
    const CompiledPattern& pattern = compiled_pattern();
    pcre2_match_data* data = thread_match_data();
    const auto subject = reinterpret_cast<PCRE2_SPTR>(utf8.data());
    // Stays empty until the first match, so text without paths is not copied and the caller goes
    // on using its own.
    std::optional<std::string> out;
    PCRE2_SIZE copied = 0;
    PCRE2_SIZE from = 0;
    // Only `from` advances and the subject stays whole, so offsets remain relative to `utf8` and
    // the pattern can still look at the characters before `from`.
    while (from <= utf8.size()) {
        // The text was validated (or repaired) before: no need for PCRE2 to check it again.
        const int rc = pcre2_match(pattern.code, subject, utf8.size(), from, PCRE2_NO_UTF_CHECK, data, nullptr);
        if (rc < 0) break;  // no further match (any matcher error leaves the rest as it is)
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        const PCRE2_SIZE start = ovector[0];
        const PCRE2_SIZE end = ovector[1];
        if (!out) {
            out.emplace();
            out->reserve(utf8.size() + 16);
        }
        out->append(utf8.substr(copied, start - copied));
        append_replacement(*out, utf8.substr(start, end - start), ovector, start, pattern);
        copied = end;
        // Every alternative consumes at least one character; an empty match cannot recur.
        if (end == start) break;
        from = end;
    }
    if (out) out->append(utf8.substr(copied));
    return out;
}

std::string mask_log_text(std::string_view bytes) {
    const std::optional<std::string> repaired = repair_utf8(bytes);
    // `text` may point into `repaired`, which therefore has to stay alive as long as the view is
    // used.
    const std::string_view text = repaired ? std::string_view(*repaired) : bytes;
    std::optional<std::string> masked = mask_paths(text);
    return masked ? std::move(*masked) : std::string(text);
}

std::expected<std::size_t, std::error_code> MaskingLogWriter::mask_and_write_log(std::string_view record) {
    const std::optional<std::string> repaired = repair_utf8(record);
    const std::string_view text = repaired ? std::string_view(*repaired) : record;
    const std::optional<std::string> masked = mask_paths(text);
    std::string_view rest = masked ? std::string_view(*masked) : text;
    while (!rest.empty()) {
        auto written = file_->write_some(rest);
        if (!written) {
            if (written.error() == std::errc::interrupted) continue;
            return std::unexpected(written.error());
        }
        // Zero bytes without an error counts as a failure, because trying again could loop
        // forever.
        if (*written == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
        rest.remove_prefix(std::min(*written, rest.size()));
    }
    // Reports the length of the input, not of what was written, since masking and repair change
    // the size; the caller sees its record as fully taken.
    return record.size();
}

}  // namespace qlmr::logging
