// The canonical JSON writer: compact text (no white space between tokens), keys in the order
// they are written, and one fixed escaping of strings, so that equal values always give the
// same bytes. Writing cannot fail. A Writer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datetime/instant.h"
#include "ids/uuid.h"

namespace jsonio {

// Appends `text` as a JSON string: \" \\ \b \f \n \r \t, the other characters below U+0020 as
// \u00XX in lower-case hex, everything else as raw UTF-8 (the solidus too). Each ill-formed
// UTF-8 sequence becomes U+FFFD, so the output always reads back.
void append_escaped(std::string& out, std::string_view text);

class Writer {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // Inside an object, before each value.
    void key(std::string_view name);

    void null();
    void boolean(bool b);
    void unsigned_integer(std::uint64_t n);
    void signed_integer(std::int64_t n);
    void string(std::string_view s);
    void uuid(const ids::Uuid& id);      // lower-case hyphenated
    void instant(datetime::Instant at);  // RFC 3339 ending in "Z"
    // One whole value that a Writer wrote, taken as it stands.
    void written(std::string_view json);

    [[nodiscard]] const std::string& text() const { return out_; }
    [[nodiscard]] std::string take() { return std::move(out_); }

private:
    void before_value();

    std::string out_;
    // Per open container: whether it already holds an entry, so the next needs a comma.
    std::vector<bool> filled_;
    bool after_key_ = false;
};

}  // namespace jsonio
