/*
 * Cleans the raw bytes of an XML part in two independent passes, each returning a changed copy or
 * nothing. One walks the markup by position and cuts out character and entity references it judges
 * unusable, looking only in text and in quoted attribute values; comments, CDATA, processing
 * instructions and declarations are stepped over whole. The other drops bytes that form no UTF-8
 * sequence, provided the part declares UTF-8 or no encoding. Both leave UTF-16 and UTF-32 input
 * alone.
 */
#include "xml_prescan.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "domain/text.h"

namespace extraction::docx_detail {
namespace {

// The characters XML 1.0 allows: the gaps shut out most control characters, the surrogates D800 to
// DFFF, and FFFE and FFFF.
bool is_xml_char(std::uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Bytes from 0x80 stand for any non-ASCII character of a name.
bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// `body` is what stands between "#" and ";", digits or not.
bool is_usable_char_reference(std::string_view body) {
    // Only a small "x" marks hexadecimal, as in XML; "X41" fails at its first character.
    const bool hex = body.starts_with('x');
    const std::string_view digits = hex ? body.substr(1) : body;
    if (digits.empty()) {
        return false;
    }
    std::uint32_t code = 0;
    for (char c : digits) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        code = code * (hex ? 16 : 10) + digit;
        // Tested after every digit, so the next step starts from at most 0x10FFFF and reaches at
        // most 0x10FFFFF, well within 32 bits.
        if (code > 0x10FFFF) {
            return false;  // and no overflow on long runs of digits
        }
    }
    return is_xml_char(code);
}

// UTF-16 or UTF-32, marked or not (libxml2 tells them by a NUL among the first four bytes,
// as no UTF-8 XML has one): a byte there may be half of a character, so neither pass may cut
// between bytes.
bool wide_encoding(std::string_view xml) {
    return xml.starts_with("\xFE\xFF") || xml.starts_with("\xFF\xFE") ||
           xml.substr(0, 4).find('\0') != std::string_view::npos;
}

// Whether the part says it is UTF-8, or says nothing (which means UTF-8 without a byte
// order mark for another encoding).
bool declared_utf8(std::string_view xml) {
    if (wide_encoding(xml)) return false;
    if (!xml.starts_with("<?xml")) return true;
    const std::string_view declaration = xml.substr(0, xml.find("?>"));
    const std::size_t key = declaration.find("encoding");
    if (key == std::string_view::npos) return true;
    const std::size_t quote = declaration.find_first_of("\"'", key);
    if (quote == std::string_view::npos) return true;
    // Five characters tell "UTF-8" from "UTF-16", which is cut to "UTF-1" and fails at the last
    // one.
    const std::string_view value = declaration.substr(quote + 1, 5);
    return value.size() == 5 && (value[0] == 'U' || value[0] == 'u') && (value[1] == 'T' || value[1] == 't') &&
           (value[2] == 'F' || value[2] == 'f') && value[3] == '-' && value[4] == '8';
}

}  // namespace

std::optional<std::string> drop_unusable_references(std::string_view xml) {
    if (wide_encoding(xml)) return std::nullopt;
    const std::size_t n = xml.size();
    std::string out;
    // Everything before this position is already in `out` or dropped; kept text is copied only
    // when a later drop or the end calls for it.
    std::size_t copied = 0;
    bool dropped = false;
    // The position past the next terminator, or the end of the input where a construct is never
    // closed, so that its rest stays as it is.
    const auto after = [&](std::size_t from, std::string_view terminator) {
        const std::size_t at = xml.find(terminator, from);
        return at == std::string_view::npos ? n : at + terminator.size();
    };
    // Standing on "&": the position after the reference, having dropped it if unusable.
    const auto reference = [&](std::size_t at) {
        std::size_t end = at + 1;
        bool usable = false;
        if (end < n && xml[end] == '#') {
            ++end;
            // Takes letters beyond the hex digits too, so that "&#xZZ;" is read as one reference
            // and dropped whole.
            while (end < n && is_ascii_alnum(xml[end])) {
                ++end;
            }
            if (end >= n || xml[end] != ';') {
                return at + 1;
            }
            usable = is_usable_char_reference(xml.substr(at + 2, end - at - 2));
        } else {
            if (end >= n || !is_name_start(xml[end])) {
                return at + 1;
            }
            while (end < n && is_name_char(xml[end])) {
                ++end;
            }
            if (end >= n || xml[end] != ';') {
                // Without its ";" this is no reference: the "&" stays and the scan resumes right
                // behind it, so in "&a&lt;" the second one is still met.
                return at + 1;
            }
            static constexpr std::string_view kPredefined[] = {"lt", "gt", "amp", "apos", "quot"};
            const std::string_view name = xml.substr(at + 1, end - at - 1);
            usable = std::ranges::find(kPredefined, name) != std::end(kPredefined);
        }
        if (!usable) {
            // For "a&#0;b" this appends "a" and moves `copied` to 5; the final append adds "b".
            out.append(xml.substr(copied, at - copied));
            copied = end + 1;
            dropped = true;
        }
        return end + 1;
    };
    // Standing on "<!" of a declaration: the position after its ">", past an internal subset.
    const auto declaration = [&](std::size_t at) {
        std::size_t i = at + 2;
        int subset = 0;
        while (i < n) {
            const char c = xml[i];
            // Tested before the quotes: an apostrophe inside a comment would otherwise open a
            // literal and swallow what follows.
            if (subset > 0 && xml.substr(i).starts_with("<!--")) {
                i = after(i + 4, "-->");
            } else if (subset > 0 && xml.substr(i).starts_with("<?")) {
                i = after(i + 2, "?>");
            } else if (c == '"' || c == '\'') {
                // A literal is skipped whole, so a ">" or "]" inside it closes nothing.
                i = after(i + 1, std::string_view{&c, 1});
            } else if (c == '[') {
                ++subset;
                ++i;
            } else if (c == ']') {
                subset = subset > 0 ? subset - 1 : 0;
                // A ">" inside the brackets ends only an inner declaration, as in "<!DOCTYPE a
                // [<!ENTITY b 'c'>]>"; the outer one ends at depth 0.
                ++i;
            } else if (c == '>' && subset == 0) {
                return i + 1;
            } else {
                ++i;
            }
        }
        return n;
    };

    std::size_t i = 0;
    while (i < n) {
        const char c = xml[i];
        if (c == '&') {
            i = reference(i);
        } else if (c != '<') {
            ++i;
        } else {
            const std::string_view rest = xml.substr(i);
            // The longer openings are tested first, since comments and CDATA also begin with "<!".
            if (rest.starts_with("<!--")) {
                i = after(i + 4, "-->");
            } else if (rest.starts_with("<![CDATA[")) {
                i = after(i + 9, "]]>");
            } else if (rest.starts_with("<?")) {
                i = after(i + 2, "?>");
            } else if (rest.starts_with("<!")) {
                i = declaration(i);
            } else {
                // A tag: references count only inside its quoted attribute values.
                ++i;
                char quote = 0;
                // A ">" inside a quoted value does not end the tag.
                while (i < n && (quote != 0 || xml[i] != '>')) {
                    if (quote != 0 && xml[i] == '&') {
                        i = reference(i);
                        // The position has already moved and may stand on the closing quote or
                        // another "&", so it is examined afresh.
                        continue;
                    }
                    if (xml[i] == '"' || xml[i] == '\'') {
                        // Only the mark that opened a value closes it; the apostrophe in "it's" is
                        // content.
                        quote = quote == 0 ? xml[i] : (quote == xml[i] ? 0 : quote);
                    }
                    ++i;
                }
            }
        }
    }
    if (!dropped) {
        return std::nullopt;
    }
    out.append(xml.substr(copied));
    return out;
}

std::optional<std::string> drop_undecodable_bytes(std::string_view xml) {
    // Bytes that are not UTF-8 may be proper characters in another declared encoding, so such a
    // part is left whole.
    if (domain::is_valid_utf8(xml) || !declared_utf8(xml)) return std::nullopt;
    std::string out;
    out.reserve(xml.size());
    for (std::size_t at = 0; at < xml.size();) {
        const std::size_t length = domain::utf8_sequence_length(xml, at);
        if (length == 0) {
            // Moves on by a single byte, so that a good character right after a bad byte is kept:
            // 61 FF 62 becomes "ab".
            ++at;
            continue;
        }
        out.append(xml.substr(at, length));
        at += length;
    }
    return out;
}

}  // namespace extraction::docx_detail
