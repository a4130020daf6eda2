// A one-page UI for builds without the web project: it shows the backend's status, so the
// window, the scheme, the bridge and the facilities can be tried by hand.
#include <brotli/encode.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "desktop/ui_table.h"

namespace qlmr::desktop {

namespace {

// The script is a file of its own because the window's content policy names no inline scripts and
// the table below lists no script digests. The element ids here are the ones app_js looks up.
constexpr std::string_view index_html = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Quillmere</title></head>
<body style="font-family: sans-serif">
<h1>Quillmere</h1>
<p>This build has no user interface; the backend answers:</p>
<pre id="status">…</pre>
<p><a id="web" href="https://example.org/" target="_blank">a web address (opens outside)</a></p>
<p><button id="alert">alert</button> <button id="confirm">confirm</button> <span id="answer"></span></p>
<script type="module" src="/app.js"></script>
</body></html>
)";

// Loaded as a module, this runs after the page has been parsed, so the lookups find their
// elements. `await` takes the result of confirm whether it is a plain value or a promise.
constexpr std::string_view app_js = R"(const out = document.getElementById("status");
window.__QLMR__.invoke("get_system_status").then(
  (status) => { out.textContent = JSON.stringify(status, null, 2); },
  (error) => { out.textContent = "error: " + error; });
document.getElementById("alert").onclick = () => alert("hello from the page");
document.getElementById("confirm").onclick = async () => {
  document.getElementById("answer").textContent = String(await confirm("continue?"));
};
)";

std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    // Holds the buffer's capacity going in and the number of bytes written coming out; a failure
    // sets it to 0, so the result is empty and not a buffer of zeros.
    std::size_t size = out.size();
    if (BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                              reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()) == BROTLI_FALSE) {
        size = 0;
    }
    out.resize(size);
    return out;
}

// Members are initialised in the order they are declared, and this relies on it: `files` is built
// from `index` and `app`, and `table` from `files`.
struct StandIn {
    std::vector<std::uint8_t> index = compress(index_html);
    std::vector<std::uint8_t> app = compress(app_js);
    std::array<webshell::EmbeddedFile, 2> files{{{"/index.html", index}, {"/app.js", app}}};
    webshell::EmbeddedTable table{.files = files, .script_digests = {}};
};

}  // namespace

const webshell::EmbeddedTable& ui_table() {
    // Compressed once, on the first call; the reference stays valid until static objects are
    // destroyed.
    static const StandIn stand_in;
    return stand_in.table;
}

}  // namespace qlmr::desktop
