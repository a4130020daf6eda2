// The encrypted fixtures, apart from the cairo ones so that a test using only those does not
// pull MuPDF in.
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf_fixtures.h"

namespace extraction::testing {

namespace {

void quiet(void*, const char*) {}

// `plain` written again by MuPDF, encrypted with `method` and the two passwords.
std::string encrypted(std::string_view plain, int method, const char* owner, const char* user, int permissions) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (ctx == nullptr) throw std::runtime_error("cannot create a MuPDF context");
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);

    // Only trivial values change inside the try, so the longjmp skips no destructor.
    fz_stream* volatile in = nullptr;
    pdf_document* volatile doc = nullptr;
    fz_buffer* volatile buffer = nullptr;
    fz_output* volatile out = nullptr;
    const char* volatile error = nullptr;
    fz_try(ctx) {
        in = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
        doc = pdf_open_document_with_stream(ctx, in);
        buffer = fz_new_buffer(ctx, plain.size() * 2);
        out = fz_new_output_with_buffer(ctx, buffer);
        pdf_write_options options = pdf_default_write_options;
        options.do_encrypt = method;
        options.permissions = permissions;
        fz_strlcpy(options.opwd_utf8, owner, sizeof options.opwd_utf8);
        fz_strlcpy(options.upwd_utf8, user, sizeof options.upwd_utf8);
        pdf_write_document(ctx, doc, out, &options);
        fz_close_output(ctx, out);
    }
    fz_always(ctx) {
        fz_drop_output(ctx, out);
        pdf_drop_document(ctx, doc);
        fz_drop_stream(ctx, in);
    }
    fz_catch(ctx) { error = fz_caught_message(ctx); }

    std::string result;
    if (error != nullptr) {
        result = error;  // the message lives in the context
    } else {
        unsigned char* data = nullptr;
        const std::size_t size = fz_buffer_storage(ctx, buffer, &data);
        result.assign(reinterpret_cast<const char*>(data), size);
    }
    fz_drop_buffer(ctx, buffer);
    fz_drop_context(ctx);
    if (error != nullptr) throw std::runtime_error("MuPDF could not write the encrypted PDF: " + result);
    // A writer that quietly left the file in the clear would make the password tests vacuous.
    if (result.find("/Encrypt") == std::string::npos) throw std::runtime_error("MuPDF wrote the PDF unencrypted");
    return result;
}

std::string sealed_page() { return cairo_pdf({PdfPage{{{72, 72, "Sealed lease terms"}}}}); }

}  // namespace

std::string owner_password_pdf() {
    // The permission word as readers expect it: reserved bits set, of the rest only printing.
    constexpr int print_only = ~0xfff | 0xc0 | PDF_PERM_PRINT;
    return encrypted(sealed_page(), PDF_ENCRYPT_RC4_40, "owner", "", print_only);
}

std::string user_password_pdf() {
    return encrypted(sealed_page(), PDF_ENCRYPT_AES_128, "owner", "user", pdf_default_write_options.permissions);
}

}  // namespace extraction::testing
