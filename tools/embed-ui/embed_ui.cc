// embed-ui <built-ui-folder> <output.cc>
//
// Writes the C++ source of `qlmr::embedded_ui_table()`: every file of the folder as one Brotli
// stream under the key "/" + its relative path (keys sorted, as the lookup's binary search
// needs), and the SHA-256 digest of every script as a policy hash source.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string key;
    fs::path path;
};

std::expected<std::vector<Entry>, std::string> list_files(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return std::unexpected("not a folder: " + root.string());
    std::vector<Entry> out;
    fs::recursive_directory_iterator it(root, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        out.push_back({"/" + it->path().lexically_relative(root).generic_string(), it->path()});
    }
    if (ec) return std::unexpected("cannot list " + root.string() + ": " + ec.message());
    std::ranges::sort(out, {}, &Entry::key);
    return out;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) return std::unexpected("cannot read " + path.string());
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size()) || in.peek() != std::ifstream::traits_type::eof()) {
        return std::unexpected("cannot read " + path.string());
    }
    return bytes;
}

std::expected<std::string, std::string> compress(std::string_view bytes, const fs::path& path) {
    std::string out(std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64), '\0');
    std::size_t size = out.size();
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                              reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_FALSE) {
        return std::unexpected("cannot compress " + path.string());
    }
    out.resize(size);
    return out;
}

std::expected<std::string, std::string> script_digest(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        return std::unexpected(std::string("cannot compute a SHA-256 digest"));
    }
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> text{};
    const int written = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(written)) +
           "'";
}

bool is_script(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

// Octal escapes always take three digits, so a digit that follows can never join one. A '?' is
// escaped too: two of them before certain characters spell a trigraph, which the compiler warns
// about (an error under -Werror), and compressed bytes spell one now and then.
void append_literal_body(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\' && c != '?') {
            out.push_back(c);
        } else {
            out.push_back('\\');
            out.push_back(static_cast<char>('0' + ((u >> 6U) & 7U)));
            out.push_back(static_cast<char>('0' + ((u >> 3U) & 7U)));
            out.push_back(static_cast<char>('0' + (u & 7U)));
        }
    }
}

std::string literal(std::string_view bytes) {
    std::string out = "\"";
    append_literal_body(out, bytes);
    out += '"';
    return out;
}

// One string literal per line keeps the generated file quick to compile.
void append_array(std::string& out, std::size_t index, std::string_view brotli) {
    constexpr std::size_t bytes_per_line = 256;
    out += "constexpr std::uint8_t file_" + std::to_string(index) + "[] =";
    for (std::size_t at = 0; at < brotli.size(); at += bytes_per_line) {
        out += "\n    ";
        out += literal(brotli.substr(at, bytes_per_line));
    }
    out += ";\n";
}

std::expected<std::string, std::string> generate(const fs::path& root) {
    auto entries = list_files(root);
    if (!entries) return std::unexpected(entries.error());
    if (!std::ranges::binary_search(*entries, std::string_view("/index.html"), {}, &Entry::key)) {
        return std::unexpected("the built UI has no index.html: " + root.string());
    }

    std::string out =
        "// Generated by embed-ui from the built UI; do not edit.\n"
        "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
        "#include \"lib/embedded_ui.h\"\n\nnamespace {\n\n";
    std::vector<std::string> digests;
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const Entry& entry = (*entries)[i];
        auto bytes = read_file(entry.path);
        if (!bytes) return std::unexpected(bytes.error());
        auto brotli = compress(*bytes, entry.path);
        if (!brotli) return std::unexpected(brotli.error());
        if (is_script(entry.key)) {
            auto digest = script_digest(*bytes);
            if (!digest) return std::unexpected(digest.error());
            digests.push_back(std::move(*digest));
        }
        append_array(out, i, *brotli);
    }

    out += "\nconstexpr webshell::EmbeddedFile files[] = {\n";
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const std::string name = "file_" + std::to_string(i);
        out += "    {" + literal((*entries)[i].key) + ", {" + name + ", sizeof " + name + " - 1}},\n";
    }
    out += "};\n\n";
    if (digests.empty()) {  // a zero-length array is ill-formed
        out += "constexpr std::span<const std::string_view> script_digests{};\n";
    } else {
        out += "constexpr std::string_view script_digests[] = {\n";
        for (const std::string& digest : digests) out += "    " + literal(digest) + ",\n";
        out += "};\n";
    }
    out +=
        "\nconstexpr webshell::EmbeddedTable table{files, script_digests};\n\n}  // namespace\n\n"
        "namespace qlmr {\n\nconst webshell::EmbeddedTable& embedded_ui_table() { return table; }\n\n"
        "}  // namespace qlmr\n";
    return out;
}

// Through a temporary file, so an interrupted run never leaves half a source behind.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view text) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("cannot create the folder of " + path.string());
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) return std::unexpected("cannot write " + temporary.string());
    }
    fs::rename(temporary, path, ec);
    if (ec) return std::unexpected("cannot write " + path.string());
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: embed-ui <built-ui-folder> <output.cc>\n", stderr);
        return 2;
    }
    auto source = generate(argv[1]);
    auto written = source ? write_file(argv[2], *source) : std::unexpected(source.error());
    if (!written) {
        std::fprintf(stderr, "embed-ui: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
