// The pre-scan in front of the DOCX reader's XML parser, on one part's bytes: undecodable
// bytes dropped, then references libxml2 would stop at. Checks that both only delete (whole
// "&...;" references for the second), and that libxml2 then meets no undeclared entity or bad
// character reference in a part that has neither a document type nor a bare "&".
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include "../libs/extraction/src/xml_prescan.h"
#include "docs_invariants.h"

namespace {

using namespace qlmr::fuzz;
namespace detail = extraction::docx_detail;

bool is_subsequence(std::string_view part, std::string_view whole) {
    std::size_t at = 0;
    for (const char c : whole) {
        if (at < part.size() && part[at] == c) ++at;
    }
    return at == part.size();
}

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Every byte a dropped reference can hold.
bool is_reference_byte(char c) { return c == '&' || c == ';' || c == '#' || is_name_char(c); }

// An "&" that opens no "&name;" or "&#digits;": left for libxml2 to refuse.
bool has_bare_ampersand(std::string_view xml) {
    for (std::size_t at = xml.find('&'); at != std::string_view::npos; at = xml.find('&', at + 1)) {
        std::size_t end = at + 1;
        if (end < xml.size() && xml[end] == '#') {
            ++end;
            while (end < xml.size() && is_alnum(xml[end])) ++end;
            if (end == at + 2 || end >= xml.size() || xml[end] != ';') return true;
        } else {
            if (end >= xml.size() || !is_name_start(xml[end])) return true;
            while (end < xml.size() && is_name_char(xml[end])) ++end;
            if (end >= xml.size() || xml[end] != ';') return true;
        }
    }
    return false;
}

// A document type (its entities), another encoding or an "&" that is no reference are left
// to libxml2 on purpose.
bool left_to_the_parser(std::string_view xml) {
    for (std::size_t at = xml.find("<!"); at != std::string_view::npos; at = xml.find("<!", at + 1)) {
        if (at + 2 < xml.size() && is_name_start(xml[at + 2])) return true;
    }
    return xml.find('\0') != std::string_view::npos || xml.find("encoding") != std::string_view::npos ||
           xml.starts_with("\xFE") || xml.starts_with("\xFF") || xml.starts_with("\x4C\x6F") || has_bare_ampersand(xml);
}

void first_error(void* arg, xmlErrorPtr error) {
    auto* code = static_cast<int*>(arg);
    if (error != nullptr && error->level >= XML_ERR_ERROR && *code == 0) *code = error->code;
}

// The first error libxml2 reports reading the part as the DOCX reader does.
int parser_error(std::string_view xml) {
    xmlTextReaderPtr reader = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (reader == nullptr) return -1;
    int code = 0;
    xmlTextReaderSetStructuredErrorHandler(reader, first_error, &code);
    while (xmlTextReaderRead(reader) == 1) {
    }
    xmlFreeTextReader(reader);
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xmlInitParser();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = as_text(data, size);
    std::string_view part = input;
    // Its bytes are not its characters: cutting one would cut a character in half.
    if (input.starts_with("\xFE\xFF") || input.starts_with("\xFF\xFE") ||
        input.substr(0, 4).find('\0') != std::string_view::npos) {
        require(!detail::drop_undecodable_bytes(input) && !detail::drop_unusable_references(input),
                "a part in UTF-16 or UTF-32 is left whole");
        return 0;
    }
    const std::optional<std::string> decodable = detail::drop_undecodable_bytes(part);
    if (decodable) {
        require(!domain::is_valid_utf8(input), "a well-formed part is read as it is");
        require(domain::is_valid_utf8(*decodable), "what is left of a UTF-8 part decodes");
        require(is_subsequence(*decodable, input), "undecodable bytes are only dropped");
        part = *decodable;
    }
    const bool for_the_parser = left_to_the_parser(part);

    const std::optional<std::string> cleaned = detail::drop_unusable_references(part);
    if (cleaned) {
        require(cleaned->size() < part.size(), "a dropped reference shortens the part");
        require(is_subsequence(*cleaned, part), "references are only dropped");
        std::array<std::size_t, 256> dropped{};
        for (const char c : part) ++dropped[static_cast<unsigned char>(c)];
        for (const char c : *cleaned) --dropped[static_cast<unsigned char>(c)];
        for (std::size_t c = 0; c < dropped.size(); ++c) {
            require(dropped[c] == 0 || is_reference_byte(static_cast<char>(c)), "only references are dropped");
        }
        require(dropped['&'] == dropped[';'], "a dropped reference runs from its \"&\" to its \";\"");
        part = *cleaned;
    }

    if (!for_the_parser && part.size() < (std::size_t{1} << 30)) {
        const int code = parser_error(part);
        require(code != XML_ERR_UNDECLARED_ENTITY && code != XML_WAR_UNDECLARED_ENTITY &&
                    code != XML_ERR_INVALID_CHARREF && code != XML_ERR_INVALID_DEC_CHARREF &&
                    code != XML_ERR_INVALID_HEX_CHARREF,
                "the parser meets no reference it would stop at");
    }
    return 0;
}
