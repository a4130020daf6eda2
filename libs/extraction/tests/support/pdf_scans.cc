/*
 * Draws test pictures with cairo, turns them into JPEGs with libjpeg and lays JPEGs out as PDF
 * pages, all in memory. Text and colour pictures start as RGB24 image surfaces, and both go
 * through encode_and_destroy, which takes the surface over and gives back the JPEG bytes. scan_pdf
 * chains the text path to jpeg_pages_pdf, while colour_jpeg returns its picture to the caller.
 * deflate_bytes stands apart and uses only zlib.
 */
#include "pdf_scans.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <dlfcn.h>
// libjpeg's header wants size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace extraction::testing {

namespace {

// The closure is the output string given to cairo_pdf_surface_create_for_stream, so that string
// must outlive the surface. Pieces arrive in file order, and any status but success would put the
// surface into an error state.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// cairo's RGB24 rows (0x00RRGGBB words) as a baseline JPEG.
std::string encode_jpeg(cairo_surface_t* image) {
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* pixels = cairo_image_surface_get_data(image);

    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    // Set after jpeg_std_error, which fills in the default handlers. The default error_exit ends
    // the process; libjpeg requires a replacement not to return either, which the throw fulfils.
    errors.error_exit = [](j_common_ptr) { throw std::runtime_error("libjpeg could not encode the picture"); };
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &out_size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so the colour space has to be set before this call,
    // and the quality after it, since the defaults would overwrite it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    while (info.next_scanline < info.image_height) {
        // Rows are found by the stride, which cairo chooses and which may be wider than the
        // pixels. next_scanline is moved on by jpeg_write_scanlines, so it serves as the row
        // counter here.
        const auto* words = reinterpret_cast<const std::uint32_t*>(
            pixels + static_cast<std::size_t>(info.next_scanline) * static_cast<std::size_t>(stride));
        for (int x = 0; x < width; ++x) {
            // Shifts on the whole word give the same bytes on either byte order: 0x00112233
            // becomes 0x11, 0x22, 0x33.
            row[static_cast<std::size_t>(x) * 3] = static_cast<unsigned char>(words[x] >> 16);
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<unsigned char>(words[x] >> 8);
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<unsigned char>(words[x]);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // The last bytes and the final out_size are written only here, so the buffer is copied after
    // this call. libjpeg allocates it with malloc and leaves it to the caller to free.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string jpeg(reinterpret_cast<const char*>(out), out_size);
    std::free(out);
    return jpeg;
}

// The picture as a JPEG; the picture is destroyed either way.
std::string encode_and_destroy(cairo_surface_t* image) {
    std::string jpeg;
    try {
        jpeg = encode_jpeg(image);
    } catch (...) {
        cairo_surface_destroy(image);
        throw;
    }
    cairo_surface_destroy(image);
    return jpeg;
}

// fontconfig's caches would otherwise outlive the test and count as leaks; it is loaded with
// cairo but not linked here, hence the lookup.
void release_font_caches() {
    // cairo lets go of its own cached fonts first, as they refer to fontconfig's data. Where no
    // loaded library offers FcFini, the lookup gives null and that step is skipped.
    cairo_debug_reset_static_data();
    if (void* fini = dlsym(RTLD_DEFAULT, "FcFini")) reinterpret_cast<void (*)()>(fini)();
}

}  // namespace

std::string text_jpeg(const std::vector<std::string>& lines) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture_width, picture_height);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 16);
    // Baselines run 40, 64, 88 and so on. The eleventh line sits at 280, and a twelfth at 304
    // would lie below the 300 pixel picture; long lines are not wrapped.
    double y = 40;
    for (const auto& line : lines) {
        cairo_move_to(cr, 24, y);
        cairo_show_text(cr, line.c_str());
        y += 24;
    }
    cairo_destroy(cr);
    // Drawing must be flushed before encode_jpeg reads the pixels directly.
    cairo_surface_flush(image);
    release_font_caches();
    return encode_and_destroy(image);
}

std::string colour_jpeg(int width, int height, unsigned seed) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    const int stride = cairo_image_surface_get_stride(image);
    unsigned char* pixels = cairo_image_surface_get_data(image);
    // Unsigned arithmetic wraps, so the same seed and size give the same pixels on every run.
    std::uint32_t state = seed * 2654435761U + 1;
    for (int y = 0; y < height; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525U + 1013904223U;  // a grain no two pages share
            // The grain is 0 to 31, taken from the generator's high bits, which vary better than
            // its low ones.
            const unsigned grain = (state >> 24U) & 0x1FU;
            const auto across = static_cast<unsigned>(x * 255 / width);
            const auto down = static_cast<unsigned>(y * 255 / height);
            // Sums past 255 wrap round instead of stopping at full brightness: across 240, grain
            // 20 and seed 1 make 297, which is stored as 41.
            const std::uint32_t r = (across + grain + seed * 37) & 0xFFU;
            const std::uint32_t g = (down + grain) & 0xFFU;
            const std::uint32_t b = ((across + down) / 2 + grain * 2 + seed * 11) & 0xFFU;
            row[x] = (r << 16U) | (g << 8U) | b;
        }
    }
    // The pixels were written behind cairo's back, so it has to be told before it uses the surface
    // again.
    cairo_surface_mark_dirty(image);
    return encode_and_destroy(image);
}

std::string jpeg_pages_pdf(const std::vector<std::string>& jpegs) {
    std::string out;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_bytes, &out, 595, 842);
    cairo_t* cr = cairo_create(surface);
    for (const auto& jpeg : jpegs) {
        // The picture's pixels only set its size; cairo writes the JPEG attached to it.
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture_width, picture_height);
        // cairo keeps the bytes beyond this loop turn, so it gets its own malloc copy and frees it
        // with std::free once nothing refers to it.
        auto* copy = static_cast<unsigned char*>(std::malloc(jpeg.size()));
        std::memcpy(copy, jpeg.data(), jpeg.size());
        cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_JPEG, copy, jpeg.size(), std::free, copy);
        cairo_save(cr);
        // Each axis has its own scale, about 1.49 across and 2.81 down for 400 by 300, so the
        // picture fills the page but is stretched. Save and restore keep one page's scale from
        // building up on the next.
        cairo_scale(cr, 595.0 / picture_width, 842.0 / picture_height);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(image);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes the rest of the PDF through append_bytes, so both the status and the string
    // are final only after it.
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
    return out;
}

std::string scan_pdf(const std::vector<std::vector<std::string>>& pages) {
    std::vector<std::string> jpegs;
    jpegs.reserve(pages.size());
    // A page with no lines still gives a page, with a plain white picture.
    for (const auto& lines : pages) jpegs.push_back(text_jpeg(lines));
    return jpeg_pages_pdf(jpegs);
}

std::string deflate_bytes(std::string_view bytes) {
    // compressBound is the largest size the result can need, even for input that does not shrink.
    // compress then replaces it with the real length, to which the string is cut.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                 static_cast<uLong>(bytes.size())) != Z_OK) {
        throw std::runtime_error("zlib could not compress the bytes");
    }
    out.resize(size);
    return out;
}

}  // namespace extraction::testing
