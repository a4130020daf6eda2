// Reading the tests' packages back: one entry of a ZIP archive held in memory, and an XML
// document parsed from it with libxml2.
#pragma once

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <zip.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace exporters::testing {

// The entry's bytes; none when the archive cannot be opened or has no such entry.
[[nodiscard]] inline std::optional<std::string> zip_entry(std::string_view archive_bytes, const char* name) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip neither copies nor frees it, so
    // archive_bytes must stay alive until the archive is discarded.
    zip_source_t* source = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
    if (source == nullptr) return std::nullopt;
    // ZIP_CHECKCONS makes libzip compare the archive's headers with each other, so an inconsistent
    // package also gives none.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        // A successful open takes over the source; after a failed one it is still ours to free.
        zip_source_free(source);
        return std::nullopt;
    }
    std::optional<std::string> out;
    zip_stat_t stat;
    if (zip_stat(archive, name, 0, &stat) == 0) {
        if (zip_file_t* file = zip_fopen(archive, name, 0)) {
            // stat.size is the uncompressed size, so one read should fill the string. A shorter
            // read or an error leaves out unset, while an entry of zero bytes gives an empty
            // string.
            std::string bytes(stat.size, '\0');
            if (zip_fread(file, bytes.data(), bytes.size()) == static_cast<zip_int64_t>(bytes.size())) {
                out = std::move(bytes);
            }
            zip_fclose(file);
        }
    }
    // Closes the archive without writing anything and frees the source with it.
    zip_discard(archive);
    return out;
}

// The names of the archive's entries, in archive order.
[[nodiscard]] inline std::vector<std::string> zip_names(std::string_view archive_bytes) {
    // An archive that cannot be opened gives an empty list, the same as one without entries, so
    // callers check for that before using the first name. Opened without the consistency check
    // that zip_entry asks for.
    std::vector<std::string> names;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
    zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (archive == nullptr) {
        if (source != nullptr) zip_source_free(source);
        return names;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        names.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    }
    zip_discard(archive);
    return names;
}

// Lets unique_ptr release the tree through libxml2; a null document never reaches it.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocument = std::unique_ptr<xmlDoc, DocFree>;

// Strict parsing: a document that is not well-formed XML gives none.
[[nodiscard]] inline XmlDocument parse_xml(const std::string& text) {
    // NONET keeps the parser from fetching anything over the network, and the other two options
    // silence its messages, so a null result is the only sign of failure.
    return XmlDocument(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// Borrows a node of a parsed document: it owns nothing and is valid only while its XmlDocument
// lives.
struct Node {
    xmlNode* node;
    [[nodiscard]] std::string text() const {
        // Joins the text of the node and all its descendants with entities resolved, in a copy
        // that must be freed with xmlFree.
        xmlChar* content = xmlNodeGetContent(node);
        std::string out = content != nullptr ? reinterpret_cast<const char*>(content) : "";
        xmlFree(content);
        return out;
    }
    // None means the attribute is absent; one that is present but empty gives an empty string.
    // Without ns the name matches whatever the attribute's namespace.
    [[nodiscard]] std::optional<std::string> attribute(const char* name, const char* ns = nullptr) const {
        xmlChar* value = ns != nullptr ? xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(name),
                                                      reinterpret_cast<const xmlChar*>(ns))
                                       : xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
        if (value == nullptr) return std::nullopt;
        std::string out = reinterpret_cast<const char*>(value);
        xmlFree(value);
        return out;
    }
};

// The nodes an XPath expression selects, with the prefixes given as (prefix, namespace) pairs;
// the relative expression is evaluated at `at` when given.
[[nodiscard]] inline std::vector<Node> select(xmlDoc* doc, const char* expression,
                                              std::initializer_list<std::pair<const char*, const char*>> prefixes,
                                              xmlNode* at = nullptr) {
    std::vector<Node> nodes;
    xmlXPathContext* context = xmlXPathNewContext(doc);
    for (auto [prefix, uri] : prefixes) {
        xmlXPathRegisterNs(context, reinterpret_cast<const xmlChar*>(prefix), reinterpret_cast<const xmlChar*>(uri));
    }
    // Sets where a relative expression starts; one that begins with "/" still starts at the
    // document's root.
    if (at != nullptr) context->node = at;
    // An expression that cannot be evaluated gives no nodes, just like one that matches nothing.
    if (xmlXPathObject* result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), context)) {
        if (result->nodesetval != nullptr) {
            for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.push_back(Node{result->nodesetval->nodeTab[i]});
        }
        // Frees the result and its list, not the elements listed, which belong to the document; so
        // the returned nodes stay usable.
        xmlXPathFreeObject(result);
    }
    xmlXPathFreeContext(context);
    return nodes;
}

}  // namespace exporters::testing
