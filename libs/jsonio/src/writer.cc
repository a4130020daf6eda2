/*
 * Builds a JSON text by appending to out_ as calls arrive, with no tree in between. Commas depend
 * on two pieces of state: filled_ holds one flag per open container, true once that container has
 * an entry, and after_key_ is set while a member name waits for its value. Value calls run
 * before_value first, while key does the comma work for its member. Inside an object, key and
 * value calls must alternate.
 */
#include "jsonio/writer.h"

#include <fmt/format.h>

#include <cassert>

#include "utf8/utf8.h"

namespace jsonio {
namespace {

bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Printable ASCII but for the two escaped marks goes out as it is, a run at a time.
        std::size_t plain = i;
        while (plain < text.size() && is_plain(static_cast<unsigned char>(text[plain]))) ++plain;
        if (plain > i) {
            out.append(text.substr(i, plain - i));
            i = plain;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // A maximal ill-formed subpart costs one U+FFFD, so "\xE2\x82" gives one, not two.
            const utf8::Sequence s = utf8::decode(text, i);
            // The input moves on by the length decode reports, even where the output is the
            // replacement.
            out.append(s.well_formed ? text.substr(i, s.length) : utf8::replacement);
            i += s.length;
            continue;
        }
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (c < 0x20) {
                    fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

// For [1,2], begin_array pushes false, 1 flips it to true, and 2 finds true and writes the comma
// first. A value after a key skips this, as key has done it already.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!filled_.empty()) {
        if (filled_.back()) out_.push_back(',');
        filled_.back() = true;
    }
}

void Writer::begin_object() {
    before_value();
    out_.push_back('{');
    // Pushed only after before_value, which must see the parent's flag and not this new one.
    filled_.push_back(false);
}

void Writer::end_object() {
    assert(!filled_.empty() && !after_key_);
    filled_.pop_back();
    out_.push_back('}');
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    filled_.push_back(false);
}

void Writer::end_array() {
    assert(!filled_.empty() && !after_key_);
    filled_.pop_back();
    out_.push_back(']');
}

void Writer::key(std::string_view name) {
    assert(!filled_.empty() && !after_key_);
    if (filled_.back()) out_.push_back(',');
    filled_.back() = true;
    append_escaped(out_, name);
    out_.push_back(':');
    after_key_ = true;
}

// The text goes out as given, so it must already be one complete JSON value.
void Writer::written(std::string_view json) {
    before_value();
    out_.append(json);
}

void Writer::null() {
    before_value();
    out_.append("null");
}

void Writer::boolean(bool b) {
    before_value();
    out_.append(b ? "true" : "false");
}

void Writer::unsigned_integer(std::uint64_t n) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", n);
}

void Writer::signed_integer(std::int64_t n) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", n);
}

void Writer::string(std::string_view s) {
    before_value();
    append_escaped(out_, s);
}

void Writer::uuid(const ids::Uuid& id) {
    before_value();
    out_.push_back('"');
    out_.append(id.to_string());
    out_.push_back('"');
}

void Writer::instant(datetime::Instant at) {
    before_value();
    out_.push_back('"');
    out_.append(datetime::format_rfc3339(at, datetime::UtcSuffix::Z));
    out_.push_back('"');
}

}  // namespace jsonio
