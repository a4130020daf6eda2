/*
 * Checks how serve() turns a request path into a response from a table of Brotli-compressed files:
 * which entry is picked, what type and policy go with it, how nonces are filled in and which
 * errors come back. Tests share the table that site() builds once, and those that need other files
 * or digests build a Table of their own. The nonces come from counting_random(), except where a
 * failing source is wanted, so the first nonce of a response is 0101… and whole headers can be
 * compared as text. A Table has to outlive the calls that read it through get().
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webshell/assets.h"

namespace {

using webshell::EmbeddedFile;
using webshell::EmbeddedTable;
using webshell::serve;

// style-src carries 'unsafe-inline' and script-src does not, and the header tests rest on that
// difference: script nonces and digests are added to script-src, while the style nonce is left out
// of style-src.
constexpr std::string_view policy =
    "default-src 'self' qlmr: asset: https://asset.localhost; script-src 'self' 'wasm-unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data: asset: "
    "https://asset.localhost; connect-src 'self' qlmr: asset: https://asset.localhost";

// Three placeholders in document order, two for scripts and one for a style. With a new
// counting_random() they become 01…, 02… and 03…, so the nonce of the style is the third.
constexpr std::string_view index_html =
    "<!doctype html><script nonce=\"__QLMR_SCRIPT_NONCE__\">a()</script>"
    "<script type=\"module\" nonce=\"__QLMR_SCRIPT_NONCE__\" src=\"/assets/app.js\"></script>"
    "<style nonce=\"__QLMR_STYLE_NONCE__\">p{}</style>";

// Returns the text as one complete Brotli stream. The buffer starts at the encoder's worst-case
// size for this input, then the encoder overwrites size with the length it wrote, and the buffer
// is cut to that. Without the cut, unused zero bytes would follow the stream, and the entry would
// be refused like /trailing.js.
std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = out.size();
    // Quality 1 is enough because the tests depend on the decoded bytes and not on how small the
    // stream is. It also keeps the input of the size limit test cheap to encode.
    const bool ok = BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    // EXPECT records a failure and goes on. The ASSERT macros return without a value, so they do
    // not compile in a function that returns a vector.
    EXPECT_TRUE(ok);
    out.resize(size);
    return out;
}

// Takes the text over uncompressed, for an entry whose stored bytes are not meant to decode.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A table built the way the generator builds one: sorted keys, one Brotli stream each.
class Table {
public:
    // The stream is stored as given and not checked, so a test can put in damaged bytes as well.
    struct Entry {
        std::string key;
        std::vector<std::uint8_t> brotli;
    };

    // Sorting comes before m_files is filled, so the file list is in ascending byte order of the
    // keys, whatever order a test writes them in: /LICENSE_FONTS ends up before /assets/app.js, as
    // 'L' is below 'a'. The digests are string views, so their text must outlive the table; the
    // tests pass string literals or none.
    Table(std::vector<Entry> entries, std::vector<std::string_view> digests)
        : m_entries(std::move(entries)), m_digests(std::move(digests)) {
        std::ranges::sort(m_entries, {}, &Entry::key);
        for (const Entry& e : m_entries) m_files.push_back({e.key, e.brotli});
        // Assembled last, once both lists are final; nothing changes them afterwards.
        m_table = {m_files, m_digests};
    }
    // m_table is made from this object's own m_files and m_digests, so the object stays where it
    // was built. Declaring the copy operations as deleted also keeps the compiler from generating
    // moves.
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const EmbeddedTable& get() const { return m_table; }

private:
    // Members are destroyed in reverse order of declaration, so m_table goes first and the entries
    // it was built from go last.
    std::vector<Entry> m_entries;
    std::vector<std::string_view> m_digests;
    std::vector<EmbeddedFile> m_files;
    EmbeddedTable m_table;
};

// Built on the first call and shared by later ones, so the entries are compressed once per
// process. Besides ordinary pages and assets the table holds names that need percent-decoding,
// files without an extension whose type has to come from their content, and four damaged entries.
// The two fonts with an explicit length contain zero bytes, at which a plain literal would be cut
// short: Sans.TTF would end up empty.
const Table& site() {
    static const Table table(
        {
            {"/index.html", compress(index_html)},
            {"/docs.html", compress("<p>docs</p>")},
            {"/guide/index.html", compress("<p>guide</p>")},
            {"/assets/app.js", compress("export const a = 1;")},
            {"/assets/pdf.worker.mjs", compress("self.onmessage = () => {};")},
            {"/assets/index.css", compress("body{margin:0}")},
            {"/favicon.svg", compress("<svg xmlns=\"http://www.w3.org/2000/svg\"/>")},
            {"/fonts/a.woff2", compress("wOF2....")},
            {"/fonts/Serif.pfb", compress(std::string_view("\x80\x01\x00\x00", 4))},
            {"/fonts/Sans.TTF", compress(std::string_view("\0\1\0\0", 4))},
            {"/data.json", compress("{}")},
            {"/LICENSE_FONTS", compress("Copyright\n\tAll rights reserved.\n")},
            {"/logo", compress("\x89PNG\r\n\x1a\n....")},
            {"/blob", compress(std::string_view("\x01\x02\x03", 3))},
            {"/my file.txt", compress("spaced")},
            {"/caf\xEF\xBF\xBD.txt", compress("replaced")},
            {"/50%.txt", compress("fifty")},
            {"/broken.js", bytes("this is not brotli at all")},
            {"/truncated.js",
             [] {
                 // The last byte of a valid stream is removed, so the decoder runs out of input
                 // before it reaches the end of the stream.
                 auto b = compress(std::string(5000, 'x') + "tail");
                 b.pop_back();
                 return b;
             }()},
            {"/trailing.js",
             [] {
                 // A complete stream with one more byte behind it. The "x" itself decodes, yet the
                 // entry has to be refused because input is left over.
                 auto b = compress("x");
                 b.push_back(0);
                 return b;
             }()},
            {"/empty.js", {}},
        },
        {"'sha256-AAAA'", "'sha256-BBBB'"});
    return table;
}

// Counts up, so every nonce differs and the expected texts can be written out.
webshell::RandomSource counting_random() {
    // The counter lives in the closure and is raised before each fill, so the first request gets
    // bytes of 0x01, the second 0x02 and so on. A new call of counting_random() starts a new
    // count. The counter is one byte wide, so values repeat after 256 fills.
    return [next = std::uint8_t{0}](std::span<std::uint8_t> out) mutable {
        std::ranges::fill(out, ++next);
        return true;
    };
}

// The values of the body's nonce="…" attributes, in order.
std::vector<std::string> nonces_in(std::string_view body) {
    constexpr std::string_view marker = "nonce=\"";
    std::vector<std::string> out;
    // The search resumes at the start of the value just read, so the loop keeps moving forward. A
    // value without a closing quote would run to the end of the body, since substr clamps the
    // length.
    for (std::size_t at = body.find(marker); at != std::string_view::npos; at = body.find(marker, at)) {
        at += marker.size();
        out.emplace_back(body.substr(at, body.find('"', at) - at));
    }
    return out;
}

// A path that matches no file gets the index page instead of an error, which leaves a route such
// as /matters/abc to the page itself. A missing script, a doubled leading slash and a path below
// an existing file are handled the same way and do not resolve to the asset they resemble.
TEST(Serving, EntryPathsClientRoutesAndMissingFilesServeTheIndexPage) {
    for (const std::string_view path : {"/", "", "/index.html", "index.html", "/index.html/", "/matters/abc",
                                        "/matters/abc/", "/assets/nope.js", "//assets/app.js", "/docs.html/x"}) {
        SCOPED_TRACE(path);
        const webshell::RandomSource random = counting_random();
        auto response = serve(site().get(), policy, path, random);
        ASSERT_TRUE(response.has_value()) << response.error();
        EXPECT_EQ(response->content_type, "text/html");
        EXPECT_TRUE(response->body.starts_with("<!doctype html>"));
        // The common prefix of the script and style placeholders, so neither kind may be left in
        // the page.
        EXPECT_EQ(response->body.find("__QLMR_"), std::string::npos);
        EXPECT_TRUE(response->content_security_policy.has_value());
    }
}

TEST(Serving, PathsAreDecodedAndFallBackInOrder) {
    struct Case {
        std::string_view path;
        std::string_view body;
    };
    for (const auto& [path, body] : std::initializer_list<Case>{
             {"/docs", "<p>docs</p>"},
             {"/docs/", "<p>docs</p>"},
             {"/guide", "<p>guide</p>"},
             {"/guide/", "<p>guide</p>"},
             {"/guide/index", "<p>guide</p>"},
             {"/my%20file.txt", "spaced"},
             {"my%20file.txt", "spaced"},
             {"/caf%E9.txt", "replaced"},  // a lone Latin-1 byte is not UTF-8
             {"/50%.txt", "fifty"},        // a "%" without two hex digits stays
             {"/%61ssets/app.js", "export const a = 1;"},
         }) {
        SCOPED_TRACE(path);
        const webshell::RandomSource random = counting_random();
        auto response = serve(site().get(), policy, path, random);
        ASSERT_TRUE(response.has_value()) << response.error();
        // The whole body is compared, so a wrong fallback to the index page cannot pass as
        // success.
        EXPECT_EQ(response->body, body);
    }
}

// The callback gets the candidate that was missed and the one tried after it. A direct hit
// therefore reports nothing, and each pair starts with the name the pair before it ended with.
// /matters/42 misses three times and ends at /index.html, the last resort.
TEST(Serving, EachMissIsToldWithTheCandidateTriedNext) {
    using Misses = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string_view path;
        Misses misses;
    };
    for (const auto& [path, misses] : std::initializer_list<Case>{
             {"/docs.html", {}},
             {"/docs", {{"/docs", "/docs.html"}}},
             {"/guide", {{"/guide", "/guide.html"}, {"/guide.html", "/guide/index.html"}}},
             {"/matters/42",
              {{"/matters/42", "/matters/42.html"},
               {"/matters/42.html", "/matters/42/index.html"},
               {"/matters/42/index.html", "/index.html"}}},
         }) {
        SCOPED_TRACE(path);
        Misses told;
        auto response =
            serve(site().get(), policy, path, counting_random(),
                  [&](std::string_view missing, std::string_view next) { told.emplace_back(missing, next); });
        ASSERT_TRUE(response.has_value()) << response.error();
        EXPECT_EQ(told, misses);
    }
}

// A known extension decides the type, with case ignored, as Sans.TTF shows. The three names
// without an extension are judged by content: text with tabs and line breaks gives text/plain, a
// PNG signature gives image/png, and other control bytes give application/octet-stream.
TEST(Serving, ContentTypesAndThePolicyOnlyOnHtml) {
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    for (const auto& [path, type] : std::initializer_list<Case>{
             {"/assets/app.js", "text/javascript"},
             {"/assets/pdf.worker.mjs", "text/javascript"},
             {"/assets/index.css", "text/css"},
             {"/favicon.svg", "image/svg+xml"},
             {"/fonts/a.woff2", "font/woff2"},
             {"/fonts/Serif.pfb", "application/x-font-type1"},
             {"/fonts/Sans.TTF", "font/ttf"},
             {"/data.json", "application/json"},
             {"/my%20file.txt", "text/plain"},
             {"/LICENSE_FONTS", "text/plain"},
             {"/logo", "image/png"},
             {"/blob", "application/octet-stream"},
         }) {
        SCOPED_TRACE(path);
        const webshell::RandomSource random = counting_random();
        auto response = serve(site().get(), policy, path, random);
        ASSERT_TRUE(response.has_value()) << response.error();
        EXPECT_EQ(response->content_type, type);
        EXPECT_FALSE(response->content_security_policy.has_value());
    }
    const webshell::RandomSource random = counting_random();
    // The request has no extension, so the type has to follow the file that was found, /docs.html,
    // and not the requested path. The page has no placeholders and still gets a policy.
    auto docs = serve(site().get(), policy, "/docs", random);
    ASSERT_TRUE(docs.has_value());
    EXPECT_EQ(docs->content_type, "text/html");
    EXPECT_TRUE(docs->content_security_policy.has_value());
}

// The three placeholders take the first three fills of the counter, each written as 32 hex digits
// for 16 bytes. In script-src the nonces follow the sources already there, and the table's digests
// follow the nonces. The third nonce appears in the body only.
TEST(Serving, EachPlaceholderGetsItsOwnNonceInBodyAndHeader) {
    const webshell::RandomSource random = counting_random();
    auto response = serve(site().get(), policy, "/", random);
    ASSERT_TRUE(response.has_value());
    const std::vector<std::string> expected{"01010101010101010101010101010101", "02020202020202020202020202020202",
                                            "03030303030303030303030303030303"};
    EXPECT_EQ(nonces_in(response->body), expected);
    EXPECT_EQ(*response->content_security_policy,
              "default-src 'self' qlmr: asset: https://asset.localhost; "
              "script-src 'self' 'wasm-unsafe-eval' 'nonce-01010101010101010101010101010101' "
              "'nonce-02020202020202020202020202020202' 'sha256-AAAA' 'sha256-BBBB'; "
              "style-src 'self' 'unsafe-inline'; "
              "font-src 'self' data:; img-src 'self' data: asset: https://asset.localhost; "
              "connect-src 'self' qlmr: asset: https://asset.localhost");
}

TEST(Serving, NoncesAreFreshForEveryResponse) {
    std::vector<std::string> seen;
    // One source serves both rounds, so the second page goes on at 04…. A new source in each round
    // would start at 01… again and the nonces would repeat.
    const webshell::RandomSource random = counting_random();
    for (int i = 0; i < 2; ++i) {
        auto response = serve(site().get(), policy, "/index.html", random);
        ASSERT_TRUE(response.has_value());
        const std::vector<std::string> nonces = nonces_in(response->body);
        ASSERT_EQ(nonces.size(), 3U);
        // The two scripts come first; the style's nonce stays out of a style-src with 'unsafe-inline'.
        EXPECT_NE(response->content_security_policy->find("'nonce-" + nonces[0] + "'"), std::string::npos);
        EXPECT_NE(response->content_security_policy->find("'nonce-" + nonces[1] + "'"), std::string::npos);
        EXPECT_EQ(response->content_security_policy->find("'nonce-" + nonces[2] + "'"), std::string::npos);
        seen.insert(seen.end(), nonces.begin(), nonces.end());
    }
    ASSERT_EQ(seen.size(), 6U);
    // Sorting puts equal values side by side, so adjacent_find reaches the end only if the six
    // nonces all differ.
    std::ranges::sort(seen);
    EXPECT_EQ(std::ranges::adjacent_find(seen), seen.end());
}

// A directive that has to admit inline code gets 'self' if it lacks it, then the nonces, then the
// digests. An absent directive is appended and starts from 'self', not from the sources of
// default-src, as the case with default-src 'none' shows. Names are matched without regard to
// case, so STYLE-SRC is extended as written and no second style-src is added. 'unsafe-inline'
// holds back the nonce in style-src but not in script-src.
TEST(Serving, PolicyDirectivesAreCompletedWhereNeeded) {
    // One page without inline code and one with it. Neither table has digests, so these appear
    // only in the case that uses site().
    const Table plain({{"/index.html", compress("<p>no inline code</p>")}}, {});
    const Table nonced({{"/index.html", compress(index_html)}}, {});
    struct Case {
        const Table* table;
        std::string_view policy;
        std::string header;
    };
    // Each case gets a new source, so these values hold in all of them: the first two go to the
    // scripts, the third to the style.
    const std::string n1 = "'nonce-01010101010101010101010101010101'";
    const std::string n2 = "'nonce-02020202020202020202020202020202'";
    const std::string n3 = "'nonce-03030303030303030303030303030303'";
    for (const auto& [table, given, header] : std::initializer_list<Case>{
             // Nothing to admit: the policy is only rewritten in its canonical form.
             {&plain, " default-src 'self';;  script-src  'none' ;", "default-src 'self'; script-src 'none'"},
             // A style nonce would make browsers ignore 'unsafe-inline' and block style attributes.
             {&nonced, "script-src 'wasm-unsafe-eval'; STYLE-SRC 'unsafe-inline'",
              std::string("script-src 'wasm-unsafe-eval' 'self' ") + n1 + " " + n2 +
                  "; STYLE-SRC 'unsafe-inline' 'self'"},
             {&nonced, "script-src 'unsafe-inline'; style-src 'self'",
              std::string("script-src 'unsafe-inline' 'self' ") + n1 + " " + n2 + "; style-src 'self' " + n3},
             {&nonced, "default-src 'self'",
              std::string("default-src 'self'; script-src 'self' ") + n1 + " " + n2 + "; style-src 'self' " + n3},
             {&site(), "default-src 'none'; style-src 'self'",
              // The site's page has digests for scripts but none for styles.
              std::string("default-src 'none'; style-src 'self' ") + n3 + "; script-src 'self' " + n1 + " " + n2 +
                  " 'sha256-AAAA' 'sha256-BBBB'"},
         }) {
        SCOPED_TRACE(given);
        const webshell::RandomSource random = counting_random();
        auto response = serve(table->get(), given, "/", random);
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(*response->content_security_policy, header);
    }
}

// The lone 0xE9 becomes one U+FFFD, and the cut-off four-byte sequence F0 9F 98 becomes one as
// well, not three. The valid C3 A9 between them stays as it is.
TEST(Serving, HtmlWithInvalidUtf8IsServedWithReplacementCharacters) {
    const Table table({{"/index.html", compress("<p>\xE9t\xC3\xA9 \xF0\x9F\x98</p>")}}, {});
    const webshell::RandomSource random = counting_random();
    auto response = serve(table.get(), policy, "/", random);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, "<p>\xEF\xBF\xBDt\xC3\xA9 \xEF\xBF\xBD</p>");
}

// Four kinds of damage: no Brotli at all, a stream cut short, a byte left over and no bytes. Even
// empty content takes at least one byte as a Brotli stream, so a zero-length entry is an error and
// not an empty file. The name itself was found, so the index page does not step in.
TEST(Serving, CorruptEntriesFailCleanly) {
    for (const std::string_view path : {"/broken.js", "/truncated.js", "/trailing.js", "/empty.js"}) {
        SCOPED_TRACE(path);
        const webshell::RandomSource random = counting_random();
        auto response = serve(site().get(), policy, path, random);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error(), "asset is corrupt: " + std::string(path));
    }
}

TEST(Serving, AnEntryThatDecodesBeyondTheLimitIsRefused) {
    // 64 MiB plus one byte, 67,108,865 in all. Zeros compress to a tiny fraction of that, so the
    // stored size tells nothing about the decoded one.
    const std::string zeros((std::size_t{64} << 20U) + 1, '\0');
    const Table table({{"/index.html", compress("<p></p>")}, {"/huge.bin", compress(zeros)}}, {});
    const webshell::RandomSource random = counting_random();
    auto response = serve(table.get(), policy, "/huge.bin", random);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), "asset is too large: /huge.bin");
}

// Without /index.html the last fallback misses too. The message names the decoded path without its
// outer slashes: %61 has become 'a' and the final slash is gone.
TEST(Serving, WithoutAnIndexPageAMissingFileIsNotFound) {
    const Table table({{"/app.js", compress("x")}}, {});
    const webshell::RandomSource random = counting_random();
    EXPECT_TRUE(serve(table.get(), policy, "/app.js", random).has_value());
    auto response = serve(table.get(), policy, "/matters/%61bc/", random);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), "asset not found: matters/abc");
}

// The index page needs nonces, and if they cannot be drawn the process ends; the caller gets no
// error value to handle.
TEST(ServingDeathTest, AFailedRandomSourceStopsTheProgram) {
    // This style runs the test binary again for the child instead of only forking, so the child
    // starts afresh and builds its own site().
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const webshell::RandomSource failing = [](std::span<std::uint8_t>) { return false; };
    // The text is a pattern matched against what the child writes to stderr.
    EXPECT_DEATH((void)serve(site().get(), policy, "/", failing), "failed to get random bytes");
}

}  // namespace
