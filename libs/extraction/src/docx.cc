/*
 * Turns the bytes of a .docx into a list of paragraphs. One XML walker streams the numbering,
 * styles and body parts, each into its own handler. A handler opens an entry on a start event,
 * fills it from the elements inside and stores it on the end event, so an entry cut off by a fault
 * does not reach the results. The two optional parts may be absent or broken without failing the
 * read, while the body must be there and parse to its end. Last, the raw paragraphs are joined
 * with the resolved lists and the styles, which is where the list labels are made.
 */
#include "extraction/docx.h"

#include <charconv>
#include <map>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include "docx_package.h"
#include "domain/documents/docx/numbering.h"
#include "result/try.h"
#include "xml_prescan.h"

namespace extraction {
namespace {

namespace dx = domain::documents::docx;
using docx_detail::drop_undecodable_bytes;
using docx_detail::drop_unusable_references;
using docx_detail::Package;

constexpr std::string_view kBodyPart = "word/document.xml";
constexpr std::string_view kNumberingPart = "word/numbering.xml";
constexpr std::string_view kStylesPart = "word/styles.xml";
// A UTF-8 character takes at most four bytes, so a text of this size runs past the label limit
// whatever it is written in. Were the limit 10, the 41 bytes kept would reach into an eleventh
// character.
constexpr std::size_t kKeptLevelTextBytes = 4 * dx::kMaxLabelChars + 1;

// Cuts the namespace prefix, "w:p" to "p", so the handlers match elements whatever prefix a
// document binds. The result is a view into the name passed in.
std::string_view xml_local_name(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// libxml2 returns null where a node has no name or value, and a string_view must not be built from
// null. The view borrows the reader's string.
std::string_view as_view(const xmlChar* text) {
    return text == nullptr ? std::string_view{} : std::string_view{reinterpret_cast<const char*>(text)};
}

// Takes plain decimal digits and nothing else: "12" gives 12, while "", "-1", " 7", "12x" and
// "4294967296" (one past the range) all give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    std::uint32_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// The bound is what a uint8_t holds. Without it the cast would wrap, and a level of 256 would pass
// for level 0.
std::optional<std::uint8_t> parse_level(std::optional<std::string> text) {
    if (!text) {
        return std::nullopt;
    }
    auto value = parse_u32(*text);
    if (!value || *value >= 256) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*value);
}

// The element the reader stands on, for its attributes.
class Element {
public:
    explicit Element(xmlTextReaderPtr reader) : m_reader(reader) {}

    // The unescaped value of the first attribute with that local name.
    [[nodiscard]] std::optional<std::string> attribute(std::string_view local) const {
        std::optional<std::string> found;
        for (int more = xmlTextReaderMoveToFirstAttribute(m_reader); more == 1;
             more = xmlTextReaderMoveToNextAttribute(m_reader)) {
            if (xml_local_name(as_view(xmlTextReaderConstName(m_reader))) == local) {
                // Copied, because the reader may reuse the value's buffer at its next move. An
                // attribute that is present but empty gives an empty string, not nullopt.
                found = std::string{as_view(xmlTextReaderConstValue(m_reader))};
                break;
            }
        }
        // The search leaves the reader on an attribute, so it is put back on the element whether
        // or not one was found.
        xmlTextReaderMoveToElement(m_reader);
        return found;
    }

    // An absent attribute and one that is not a number look the same to the caller.
    [[nodiscard]] std::optional<std::uint32_t> number(std::string_view local) const {
        auto text = attribute(local);
        return text ? parse_u32(*text) : std::nullopt;
    }

private:
    // Borrowed from the walker, and it moves on with the parse: an Element describes its element
    // only during the `start` call it is passed to.
    xmlTextReaderPtr m_reader;
};

// What a pass is told, event by event. `start` returns false to skip the element and
// everything in it. An empty element is a start and an end at once.
class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual bool start(std::string_view name, const Element& element) = 0;
    virtual void end(std::string_view name) = 0;
    // Ignored unless overridden, since the numbering and styles passes take all they need from
    // attributes.
    virtual void text(std::string_view) {}
};

// Keeps the first real error only, as later ones often just follow from it. Warnings are dropped.
// The fallback text also makes the string non-empty, which is what marks an error as already
// taken.
void collect_error(void* arg, xmlErrorPtr error) {
    auto* first = static_cast<std::string*>(arg);
    if (error == nullptr || error->level < XML_ERR_ERROR || !first->empty()) {
        return;
    }
    std::string_view message = error->message != nullptr ? std::string_view{error->message} : "";
    // libxml2 ends its messages with a newline, which would break the sentence the message is put
    // into.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.remove_suffix(1);
    }
    *first = message.empty() ? "the XML is malformed" : std::string{message};
}

struct ReaderFree {
    void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};

// Streams the part's events to the handler; the XML reader's error text on failure.
// Of an "AlternateContent" only the first branch is read (the others hold the same content
// for older readers, and would repeat it).
std::optional<std::string> walk_xml(std::string_view bytes, XmlHandler& handler) {
    // A static local is initialised once even when several threads arrive together, so the
    // parser's global setup runs a single time.
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
    // Both cleaned copies live at function scope because `bytes` may point into either while the
    // reader is parsing it. The references are looked for in the result of the first cleaning, not
    // in the original bytes.
    const std::optional<std::string> decodable = drop_undecodable_bytes(bytes);
    if (decodable) {
        bytes = *decodable;
    }
    const std::optional<std::string> cleaned = drop_unusable_references(bytes);
    if (cleaned) {
        bytes = *cleaned;
    }
    // No network, no DTD loading and no entity substitution: only what the part itself says.
    std::unique_ptr<xmlTextReader, ReaderFree> reader(
        xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!reader) {
        return "the XML reader could not start";
    }
    std::string error;
    xmlTextReaderSetStructuredErrorHandler(reader.get(), collect_error, &error);

    // An "AlternateContent" that is still open: its depth in the tree, and whether one of its
    // children has been let through.
    struct Alternate {
        int depth;
        bool branch_taken;
    };
    std::vector<Alternate> alternates;
    xmlTextReaderPtr r = reader.get();
    int status = xmlTextReaderRead(r);
    while (status == 1) {
        const int type = xmlTextReaderNodeType(r);
        if (type == XML_READER_TYPE_ELEMENT) {
            const int depth = xmlTextReaderDepth(r);
            // An entry at this depth or deeper cannot enclose the current element, so it goes
            // before the parent test below.
            while (!alternates.empty() && alternates.back().depth >= depth) {
                alternates.pop_back();
            }
            bool skip = false;
            // With an "AlternateContent" at depth 5, its first child at depth 6 swaps false for
            // true and is read; the next child at depth 6 gets true back and is skipped. Elements
            // at depth 7 do not match, so everything inside the first branch goes through.
            if (!alternates.empty() && alternates.back().depth == depth - 1) {
                skip = std::exchange(alternates.back().branch_taken, true);
            }
            const std::string_view name = xml_local_name(as_view(xmlTextReaderConstName(r)));
            // The reader gives no end event for an element written as `<x/>`, so this is noted
            // here and the end is sent by hand below.
            const bool empty = xmlTextReaderIsEmptyElement(r) == 1;
            if (!skip) {
                skip = !handler.start(name, Element{r});
            }
            if (skip) {
                // Jumps over the whole subtree, so a handler gets no `end` for an element it
                // refused. The reader already stands on the following node, and a further read
                // would lose it, hence the `continue`.
                status = xmlTextReaderNext(r);
                continue;
            }
            if (empty) {
                handler.end(name);
            } else if (name == "AlternateContent") {
                // Pushed only when not empty: an empty one has no children to choose from and no
                // end event to pop it.
                alternates.push_back({depth, false});
            }
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            // An end event has the depth of its start, so while the entry is on the stack an end
            // at its depth is that of the "AlternateContent" itself.
            if (!alternates.empty() && alternates.back().depth == xmlTextReaderDepth(r)) {
                alternates.pop_back();
            }
            handler.end(xml_local_name(as_view(xmlTextReaderConstName(r))));
        } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_WHITESPACE ||
                   type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
            // Whitespace nodes are passed on too, since a run of text may be nothing but the space
            // between two words.
            handler.text(as_view(xmlTextReaderConstValue(r)));
        }
        status = xmlTextReaderRead(r);
    }
    // Zero is the document's end and a negative status a parse failure. Events sent before the
    // failure are not taken back, so the handler then holds a partial result, and the caller
    // decides whether to use it.
    if (status < 0) {
        return error.empty() ? std::string{"the XML is malformed"} : error;
    }
    return std::nullopt;
}

// The "ilvl" and "numId" of a "numPr" being collected.
struct NumberingProperties {
    std::optional<std::uint32_t> num_id;
    std::optional<std::uint8_t> level;

    // True when the element was one of the two.
    bool read(std::string_view name, const Element& element) {
        if (name == "ilvl") {
            level = parse_level(element.attribute("val"));
            return true;
        }
        if (name == "numId") {
            num_id = element.number("val");
            return true;
        }
        return false;
    }

    // The number is what makes a reference: numId 3 alone gives list 3 at level 0, while an ilvl
    // alone gives nothing. A numId of 0 is a value like the others here and is handed on.
    [[nodiscard]] std::optional<dx::NumberingRef> ref() const {
        if (!num_id) {
            return std::nullopt;
        }
        return dx::NumberingRef{.num_id = *num_id, .level = level.value_or(0)};
    }
};

// Collects abstract definitions and the list instances pointing at them. A "lvl" may stand in an
// abstract definition or in an instance's override; its properties are gathered the same way in
// both, and its end event decides where the level goes.
class NumberingPass final : public XmlHandler {
public:
    bool start(std::string_view name, const Element& element) override {
        if (name == "abstractNum") {
            m_abstract = Abstract{.id = element.number("abstractNumId"), .levels = {}, .linked = false};
        } else if (name == "numStyleLink" || name == "styleLink") {
            if (m_abstract) {
                m_abstract->linked = true;
            }
        } else if (name == "lvl") {
            auto level = parse_level(element.attribute("ilvl"));
            // A level without a usable index is refused with its contents, so its properties
            // cannot land in another level.
            if (!level) {
                return false;
            }
            m_level = std::pair{*level, dx::NumberingLevel{}};
        } else if (m_level && read_level_property(name, element)) {
        } else if (name == "num") {
            m_num = Num{.num_id = element.number("numId"), .abstract_id = {}, .overrides = {}};
        } else if (m_num && name == "abstractNumId") {
            // On "abstractNum" this name is an attribute holding the definition's own id; as an
            // element inside "num" it points to the definition used.
            m_num->abstract_id = element.number("val");
        } else if (m_num && name == "lvlOverride") {
            // Set even when the index is unusable, so that a "lvl" inside such an override is
            // recognised as belonging to it and dropped at its end.
            m_in_override = true;
            if (auto level = parse_level(element.attribute("ilvl"))) {
                m_override = std::pair{*level, dx::LevelOverride{}};
            }
        } else if (m_override && name == "startOverride") {
            if (auto start = element.number("val")) {
                m_override->second.start = *start;
            }
        }
        return true;
    }

    void end(std::string_view name) override {
        if (name == "lvl") {
            if (m_level) {
                // Inside an override the level is filed under the index of the "lvlOverride", and
                // the index on the "lvl" itself is not used.
                if (m_in_override) {
                    if (m_override) {
                        m_override->second.level = std::move(m_level->second);
                    }
                } else if (m_abstract) {
                    m_abstract->levels[m_level->first] = std::move(m_level->second);
                }
            }
            m_level.reset();
        } else if (name == "abstractNum") {
            // A definition without a readable id could not be referred to, so it is dropped. Of
            // two with the same id the later one stands.
            if (m_abstract && m_abstract->id) {
                // A list-style link takes its levels from elsewhere; they are not followed.
                m_abstracts[*m_abstract->id] = m_abstract->linked ? dx::LevelMap{} : std::move(m_abstract->levels);
            }
            m_abstract.reset();
        } else if (name == "lvlOverride") {
            if (m_num && m_override) {
                m_num->overrides[m_override->first] = std::move(m_override->second);
            }
            m_override.reset();
            m_in_override = false;
        } else if (name == "num") {
            // An instance needs both its own number and the definition it points to; one lacking
            // either is left out. Definitions are matched up only in `resolve`, so their order in
            // the part does not matter.
            if (m_num && m_num->num_id && m_num->abstract_id) {
                m_instances.push_back(dx::NumberingInstance{.num_id = *m_num->num_id,
                                                            .abstract_id = *m_num->abstract_id,
                                                            .overrides = std::move(m_num->overrides)});
            }
            m_num.reset();
        }
    }

    [[nodiscard]] dx::ResolvedLists resolve() const { return dx::resolve_instances(m_abstracts, m_instances); }

private:
    // Call only while `m_level` is set. False means the element is no level property, which lets
    // `start` go on to its remaining tests. A property that is missing keeps the default of
    // NumberingLevel.
    bool read_level_property(std::string_view name, const Element& element) {
        dx::NumberingLevel& level = m_level->second;
        if (name == "start") {
            if (auto start = element.number("val")) {
                level.start = *start;
            }
        } else if (name == "numFmt") {
            level.format = dx::parse_number_format(element.attribute("val").value_or(""));
        } else if (name == "lvlText") {
            // Kept just long enough to be refused as too long when used: a definition of
            // millions of characters would otherwise be copied into every list using it.
            level.lvl_text = element.attribute("val").value_or("");
            if (level.lvl_text.size() > kKeptLevelTextBytes) {
                level.lvl_text.resize(kKeptLevelTextBytes);
            }
        } else if (name == "isLgl") {
            level.is_lgl = true;
        } else if (name == "lvlRestart") {
            // Only the presence of the element is recorded, not its value.
            level.has_restart = true;
        } else {
            return false;
        }
        return true;
    }

    struct Abstract {
        std::optional<std::uint32_t> id;
        dx::LevelMap levels;
        bool linked = false;
    };
    struct Num {
        std::optional<std::uint32_t> num_id;
        std::optional<std::uint32_t> abstract_id;
        std::map<std::uint8_t, dx::LevelOverride> overrides;
    };

    dx::AbstractDefinitions m_abstracts;
    std::vector<dx::NumberingInstance> m_instances;
    // From here on, the elements now open. Each is empty outside its element, and `start` and
    // `end` rely on that to tell where they are.
    std::optional<Abstract> m_abstract;
    std::optional<std::pair<std::uint8_t, dx::NumberingLevel>> m_level;
    std::optional<Num> m_num;
    bool m_in_override = false;
    std::optional<std::pair<std::uint8_t, dx::LevelOverride>> m_override;
};

// Keeps, for each style id, the parent style and the list reference stated on the style itself.
// Inheritance is not followed here.
class StylesPass final : public XmlHandler {
public:
    bool start(std::string_view name, const Element& element) override {
        // The old properties can hold a "numPr" of their own, which would replace the current one
        // if it were read.
        if (name == "pPrChange") {
            return false;  // the properties before a tracked change
        }
        if (name == "style") {
            m_style = Style{.id = element.attribute("styleId"), .entry = {}};
        } else if (m_style && name == "basedOn") {
            m_style->entry.based_on = element.attribute("val");
        } else if (name == "numPr") {
            m_numbering = NumberingProperties{};
        } else if (m_numbering) {
            m_numbering->read(name, element);
        }
        return true;
    }

    void end(std::string_view name) override {
        if (name == "numPr") {
            if (m_style && m_numbering) {
                m_style->entry.numbering = m_numbering->ref();
            }
            m_numbering.reset();
        } else if (name == "style") {
            // A style without an id cannot be named by a paragraph or another style, so it is not
            // stored.
            if (m_style && m_style->id) {
                m_styles[*m_style->id] = std::move(m_style->entry);
            }
            m_style.reset();
        }
    }

    // Empties the pass, so call it once, after the walk.
    [[nodiscard]] dx::Styles take() { return std::move(m_styles); }

private:
    struct Style {
        std::optional<std::string> id;
        dx::StyleEntry entry;
    };
    dx::Styles m_styles;
    std::optional<Style> m_style;
    std::optional<NumberingProperties> m_numbering;
};

// Builds one raw paragraph for each outermost "p". Paragraphs nested in it, as in a text box, add
// their text to it: "A", a box holding "B", then "C" come out as the single paragraph "A B C", the
// spaces coming from the breaks at the inner paragraph's start and end.
class BodyPass final : public XmlHandler {
public:
    bool start(std::string_view name, const Element& element) override {
        if (name == "pPrChange") {
            return false;  // the properties before a tracked change
        }
        if (name == "p") {
            if (m_depth == 0) {
                m_open = dx::RawParagraph{};
            } else {
                word_break();  // a text box's paragraph starts inside the outer one's text
            }
            ++m_depth;
        } else if (name == "t") {
            m_in_run = true;
        } else if (name == "del" || name == "moveFrom") {
            // Counted rather than flagged, because a deletion and a move can enclose one another.
            // An empty mark, as on a deleted paragraph sign, raises and lowers the count at once
            // and hides no text.
            ++m_deleted_depth;
        } else if (name == "tab" || name == "br" || name == "cr") {
            word_break();
        } else if (name == "pStyle") {
            if (auto style = element.attribute("val"); m_open && style) {
                m_open->style_id = std::move(style);
            }
        } else if (name == "numPr") {
            m_numbering = NumberingProperties{};
        } else if (m_numbering) {
            m_numbering->read(name, element);
        }
        return true;
    }

    void end(std::string_view name) override {
        if (name == "p") {
            // Only the outermost end stores the paragraph; an inner one must leave it open for the
            // text that follows.
            if (m_depth == 1 && m_open) {
                m_paragraphs.push_back(std::move(*m_open));
                m_open.reset();
            } else if (m_depth > 1) {
                word_break();  // so the text after a text box's paragraph is a new word
            }
            if (m_depth > 0) {
                --m_depth;
            }
        } else if (name == "t") {
            m_in_run = false;
        } else if (name == "del" || name == "moveFrom") {
            if (m_deleted_depth > 0) {
                --m_deleted_depth;
            }
        } else if (name == "numPr") {
            // Replaces what was there even with nothing: a "numPr" without a numId leaves the
            // paragraph with no reference of its own.
            if (m_open && m_numbering) {
                m_open->numbering = m_numbering->ref();
            }
            m_numbering.reset();
        }
    }

    void text(std::string_view text) override {
        if (taking_text()) {
            m_open->text += text;
        }
    }

    [[nodiscard]] std::vector<dx::RawParagraph> take() { return std::move(m_paragraphs); }

private:
    // Limits text to what stands inside a "t". Whitespace between elements and the instructions of
    // fields are text nodes too, and would otherwise end up in the paragraph.
    [[nodiscard]] bool taking_text() const { return m_in_run && m_deleted_depth == 0 && m_open.has_value(); }

    // Spaces are not merged here, so two breaks in a row leave two.
    void word_break() {
        if (m_open) {
            m_open->text.push_back(' ');
        }
    }

    std::uint32_t m_depth = 0;
    std::optional<dx::RawParagraph> m_open;
    bool m_in_run = false;
    std::uint32_t m_deleted_depth = 0;
    std::optional<NumberingProperties> m_numbering;
    std::vector<dx::RawParagraph> m_paragraphs;
};

// Missing, unreadable or over-limit optional parts count as absent.
std::optional<std::string> read_optional_part(Package& package, std::string_view name) {
    auto part = package.read_part(name);
    // The outer test is a read that failed, the inner one a part the archive does not have.
    if (!part || !*part) {
        return std::nullopt;
    }
    return std::move(**part);
}

}  // namespace

// Errors come back as sentences that name the cause. The body is read before the optional parts,
// so a file of another kind is turned away before any XML is parsed.
std::expected<std::vector<domain::Paragraph>, std::string> read_docx(std::string_view bytes) {
    auto package = Package::open(bytes);
    if (!package) {
        return std::unexpected(fmt::format("not a readable .docx: {}", package.error()));
    }
    QLMR_TRY(body, package->read_part(kBodyPart));
    // The read itself went well but found no such part: some other zip archive.
    if (!body) {
        return std::unexpected(fmt::format("not a .docx: {} is missing", kBodyPart));
    }

    // Malformed list definitions or styles keep whatever was read before the fault.
    NumberingPass numbering;
    if (auto part = read_optional_part(*package, kNumberingPart)) {
        (void)walk_xml(*part, numbering);
    }
    StylesPass styles;
    if (auto part = read_optional_part(*package, kStylesPart)) {
        (void)walk_xml(*part, styles);
    }

    BodyPass pass;
    // Unlike the two passes above, a fault here fails the whole read, and the paragraphs gathered
    // so far are discarded, so a document cut short is not mistaken for a complete one.
    if (auto error = walk_xml(*body, pass)) {
        return std::unexpected(fmt::format("{} is not valid XML: {}", kBodyPart, *error));
    }
    const std::vector<dx::RawParagraph> raw = pass.take();
    auto paragraphs = dx::build_paragraphs(raw, numbering.resolve(), styles.take());
    // An overlong label refuses the whole document instead of being shortened.
    if (!paragraphs) {
        return std::unexpected(fmt::format(
            "a list number in this document is longer than {} characters; it was not read", dx::kMaxLabelChars));
    }
    return std::move(*paragraphs);
}

}  // namespace extraction
