#include "extraction/page_images.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_reader.h"

namespace extraction {

namespace {

using pdf::Budget;
using pdf::Context;
using pdf::dict_get;
using pdf::drop_page;
using pdf::guarded;
using pdf::is_dict;
using pdf::is_indirect;
using pdf::load_page;
using pdf::Page;
using pdf::Ref;
using pdf::ref_of;
using pdf::Source;

// One picture found on a page. The stream belongs to the document.
struct ImageCandidate {
    std::string filter;  // the last filter's name
    pdf_obj* stream = nullptr;
    std::size_t stored_bytes = 0;
};

[[nodiscard]] std::optional<std::string> name_of(fz_context* ctx, pdf_obj* obj) {
    if (!guarded(ctx, false, [&] { return pdf_is_name(ctx, obj) != 0; })) return std::nullopt;
    return std::string(guarded(ctx, static_cast<const char*>(""), [&] { return pdf_to_name(ctx, obj); }));
}

// A name, or the last element of an array; anything else (an empty array included) is none.
[[nodiscard]] std::optional<std::string> filter_name(fz_context* ctx, pdf_obj* stream) {
    pdf_obj* filter = dict_get(ctx, stream, "Filter");
    if (auto name = name_of(ctx, filter)) return name;
    if (!guarded(ctx, false, [&] { return pdf_is_array(ctx, filter) != 0; })) return std::nullopt;
    const int count = guarded(ctx, 0, [&] { return pdf_array_len(ctx, filter); });
    if (count <= 0) return std::nullopt;
    return name_of(ctx,
                   guarded(ctx, static_cast<pdf_obj*>(nullptr), [&] { return pdf_array_get(ctx, filter, count - 1); }));
}

// The stream's length as stored in the file; none when it cannot be read.
[[nodiscard]] std::optional<std::size_t> stored_size(fz_context* ctx, pdf_obj* stream) {
    fz_buffer* volatile buffer = nullptr;
    std::size_t volatile size = 0;
    fz_try(ctx) {
        buffer = pdf_load_raw_stream(ctx, stream);
        size = buffer->len;
    }
    fz_always(ctx) { fz_drop_buffer(ctx, buffer); }
    fz_catch(ctx) { return std::nullopt; }
    return size;
}

// The pictures that one resource dictionary draws, directly or through forms nested up to
// four levels below the page. The visited set keeps a picture drawn twice, and a form that
// draws itself, from being taken again.
void collect_page_images(fz_context* ctx, pdf_obj* resources, std::set<Ref>& visited, int depth,
                         std::vector<ImageCandidate>& out) {
    if (depth > 4) return;
    pdf_obj* xobjects = dict_get(ctx, resources, "XObject");
    if (!is_dict(ctx, xobjects)) return;
    const int count = guarded(ctx, 0, [&] { return pdf_dict_len(ctx, xobjects); });
    for (int i = 0; i < count; ++i) {
        pdf_obj* value =
            guarded(ctx, static_cast<pdf_obj*>(nullptr), [&] { return pdf_dict_get_val(ctx, xobjects, i); });
        if (is_indirect(ctx, value) && !visited.insert(ref_of(ctx, value)).second) continue;
        if (!guarded(ctx, false, [&] { return pdf_is_stream(ctx, value) != 0; })) continue;
        const auto subtype = name_of(ctx, dict_get(ctx, value, "Subtype"));
        if (subtype == "Form") {
            pdf_obj* inner = dict_get(ctx, value, "Resources");
            if (is_dict(ctx, inner)) collect_page_images(ctx, inner, visited, depth + 1, out);
        } else if (subtype == "Image") {
            auto filter = filter_name(ctx, value);
            if (!filter) continue;
            const auto size = stored_size(ctx, value);
            if (!size) continue;
            out.push_back(ImageCandidate{std::move(*filter), value, *size});
        }
    }
}

// The JPEG inside the stream: filters in front of the last one undone, the JPEG itself left
// as it is. None when the stream cannot be read.
[[nodiscard]] std::optional<std::string> jpeg_bytes(fz_context* ctx, pdf_document* doc, pdf_obj* stream) {
    const int number = guarded(ctx, 0, [&] { return pdf_to_num(ctx, stream); });
    if (number <= 0) return std::nullopt;
    fz_compressed_buffer* volatile compressed = nullptr;
    fz_try(ctx) { compressed = pdf_load_compressed_stream(ctx, doc, number, 0); }
    fz_catch(ctx) { return std::nullopt; }
    std::optional<std::string> out;
    if (compressed != nullptr && compressed->params.type == FZ_IMAGE_JPEG && compressed->buffer != nullptr) {
        unsigned char* data = nullptr;
        const std::size_t length = fz_buffer_storage(ctx, compressed->buffer, &data);
        out.emplace(reinterpret_cast<const char*>(data), length);
    }
    fz_drop_compressed_buffer(ctx, compressed);
    return out;
}

// The page's own resources first, then those it inherits, the /Parent chain followed once
// per object so that a cyclic page tree ends the walk.
[[nodiscard]] std::optional<PageImage> page_image(fz_context* ctx, const Context& context, int index) {
    Page page;
    std::optional<PageImage> image;
    if (load_page(ctx, context, index, &page) == nullptr) {
        pdf_page* loaded =
            guarded(ctx, static_cast<pdf_page*>(nullptr), [&] { return pdf_page_from_fz_page(ctx, page.page); });
        std::vector<ImageCandidate> candidates;
        std::set<Ref> visited;
        std::set<Ref> chain;
        for (pdf_obj* node = loaded != nullptr ? loaded->obj : nullptr; is_dict(ctx, node);
             node = dict_get(ctx, node, "Parent")) {
            if (is_indirect(ctx, node) && !chain.insert(ref_of(ctx, node)).second) break;
            pdf_obj* resources = dict_get(ctx, node, "Resources");
            if (is_dict(ctx, resources)) collect_page_images(ctx, resources, visited, 0, candidates);
        }
        const ImageCandidate* largest = nullptr;
        for (const auto& candidate : candidates) {
            if (largest == nullptr || candidate.stored_bytes >= largest->stored_bytes) largest = &candidate;
        }
        if (largest != nullptr && largest->filter == "DCTDecode") {
            pdf_document* doc = pdf_document_from_fz_document(ctx, context.document());
            if (auto data = doc != nullptr ? jpeg_bytes(ctx, doc, largest->stream) : std::nullopt) {
                image = PageImage{.data = std::move(*data),
                                  .media_type = "image/jpeg",
                                  .page_number = static_cast<std::uint32_t>(index) + 1};
            }
        }
    }
    drop_page(ctx, page);
    return image;
}

}  // namespace

namespace {

// The pictures of the pages `chosen` picks from the file's page count, as numbers from 1.
template <typename Choose>
[[nodiscard]] std::expected<std::vector<PageImage>, std::string> read_chosen(std::string_view bytes,
                                                                             const ExtractionLimits& limits,
                                                                             Choose chosen) {
    Budget budget(limits, {});
    const auto stopped = [&]() -> std::expected<std::vector<PageImage>, std::string> {
        return std::unexpected(stop_reason(*budget.stopped(), limits));
    };
    Source source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, &budget};
    Context context(budget);
    fz_context* ctx = context.get();
    if (budget.stopped()) return stopped();
    if (ctx == nullptr) return std::unexpected(std::string("cannot create the PDF reader"));
    auto pages = context.open_counting(source);
    if (budget.stopped()) return stopped();
    if (!pages) return std::unexpected(std::move(pages.error()));
    // Its pictures could not be decoded either.
    if (pages->needs_password) return std::unexpected(std::string("the file is password-protected"));

    std::vector<PageImage> images;
    for (const std::uint32_t number : chosen(pages->pages)) {
        auto image = page_image(ctx, context, static_cast<int>(number - 1));
        if (budget.stopped()) return stopped();
        if (image) images.push_back(std::move(*image));
    }
    return images;
}

}  // namespace

std::expected<std::vector<PageImage>, std::string> read_page_images(std::string_view bytes, std::uint32_t max_pages,
                                                                    const ExtractionLimits& limits) {
    return read_chosen(bytes, limits, [max_pages](std::uint32_t count) {
        std::vector<std::uint32_t> numbers;
        for (std::uint32_t n = 1; n <= std::min(count, max_pages); ++n) numbers.push_back(n);
        return numbers;
    });
}

std::expected<std::vector<PageImage>, std::string> read_page_images(std::string_view bytes,
                                                                    std::span<const std::uint32_t> pages,
                                                                    const ExtractionLimits& limits) {
    return read_chosen(bytes, limits, [pages](std::uint32_t count) {
        std::vector<std::uint32_t> numbers;
        for (const std::uint32_t n : pages) {
            if (n >= 1 && n <= count) numbers.push_back(n);
        }
        return numbers;
    });
}

}  // namespace extraction
