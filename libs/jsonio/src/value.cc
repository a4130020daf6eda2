#include "jsonio/value.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <utility>

#include "direct_parse.h"

namespace jsonio {

Value Value::boolean(bool b) {
    Value v;
    v.kind_ = Kind::Boolean;
    v.boolean_ = b;
    return v;
}

Value Value::unsigned_integer(std::uint64_t n) {
    Value v;
    v.kind_ = Kind::Unsigned;
    v.unsigned_ = n;
    return v;
}

Value Value::signed_integer(std::int64_t n) {
    Value v;
    v.kind_ = Kind::Signed;
    v.signed_ = n;
    return v;
}

Value Value::floating(double d, std::string literal) {
    Value v;
    v.kind_ = Kind::Float;
    v.double_ = d;
    v.text_ = std::move(literal);
    return v;
}

Value Value::string(std::string s) {
    Value v;
    v.kind_ = Kind::String;
    v.text_ = std::move(s);
    return v;
}

Value Value::array(std::vector<Value> items) {
    Value v;
    v.kind_ = Kind::Array;
    v.items_ = std::move(items);
    return v;
}

Value Value::object(std::vector<Member> members) {
    Value v;
    v.kind_ = Kind::Object;
    v.members_ = std::move(members);
    return v;
}

bool Value::is_big_integer() const { return kind_ == Kind::Float && text_.find_first_of(".eE") == std::string::npos; }

const Value* first_member(const Value& object, std::string_view key) {
    for (const Member& m : object.members()) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

const Value* last_member(const Value& object, std::string_view key) {
    const Value* found = nullptr;
    for (const Member& m : object.members()) {
        if (m.key == key) found = &m.value;
    }
    return found;
}

const std::string* last_string_member(const Value& object, std::string_view key) {
    const Value* v = last_member(object, key);
    return v != nullptr && v->kind() == Value::Kind::String ? &v->text() : nullptr;
}

bool operator==(const Value& a, const Value& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case Value::Kind::Null: return true;
        case Value::Kind::Boolean: return a.boolean_ == b.boolean_;
        case Value::Kind::Unsigned: return a.unsigned_ == b.unsigned_;
        case Value::Kind::Signed: return a.signed_ == b.signed_;
        case Value::Kind::Float: return a.text_ == b.text_;
        case Value::Kind::String: return a.text_ == b.text_;
        case Value::Kind::Array: return a.items_ == b.items_;
        case Value::Kind::Object: return a.members_ == b.members_;
    }
    return false;
}

namespace {

// nlohmann's SAX events turned into our tree. Open containers wait on a stack so that deep
// texts cost heap, not call depth.
class TreeBuilder {
public:
    using json = nlohmann::json;

    bool null() { return put(Value()); }
    bool boolean(bool b) { return put(Value::boolean(b)); }
    bool number_integer(json::number_integer_t n) { return put(Value::signed_integer(n)); }
    bool number_unsigned(json::number_unsigned_t n) { return put(Value::unsigned_integer(n)); }
    bool number_float(json::number_float_t d, const json::string_t& literal) {
        return put(Value::floating(d, literal));
    }
    bool string(json::string_t& s) { return put(Value::string(std::move(s))); }
    bool binary(json::binary_t&) { return false; }  // never produced by the text parser

    bool start_object(std::size_t) { return open(Frame::Object); }
    bool key(json::string_t& k) {
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Frame::Array); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string& last_token, const nlohmann::detail::exception& e) {
        error_ = syntax_message(e.what(), last_token);
        return false;
    }

    [[nodiscard]] std::expected<Value, Error> result(bool parsed) && {
        if (error_) return std::unexpected(Error{std::move(*error_)});
        if (!parsed) return std::unexpected(Error{"invalid json text"});
        return std::move(root_);
    }

private:
    struct Frame {
        enum Kind { Object, Array };
        Kind kind;
        std::string key;
        std::vector<Value> items;
        std::vector<Member> members;
    };

    bool open(Frame::Kind kind) {
        if (stack_.size() >= max_depth) {
            error_ = "recursion limit exceeded";
            return false;
        }
        stack_.push_back(Frame{kind, {}, {}, {}});
        return true;
    }

    bool close() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        return put(frame.kind == Frame::Object ? Value::object(std::move(frame.members))
                                               : Value::array(std::move(frame.items)));
    }

    bool put(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
        } else if (Frame& top = stack_.back(); top.kind == Frame::Array) {
            top.items.push_back(std::move(v));
        } else {
            top.members.push_back(Member{std::move(top.key), std::move(v)});
        }
        return true;
    }

    // nlohmann's text minus its "[json.exception...] " id, and minus the echo of the token it
    // choked on, so that no piece of the input travels on in the message.
    static std::string syntax_message(std::string text, const std::string& last_token) {
        if (text.starts_with('[')) {
            if (const auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
        }
        const std::string echo = "; last read: '" + last_token + "'";
        if (const auto at = text.find(echo); at != std::string::npos) text.erase(at, echo.size());
        return text;
    }

    std::vector<Frame> stack_;
    Value root_;
    std::optional<std::string> error_;
};

// Lines count line feeds and columns count bytes, as the parser's own messages do.
Error syntax_error_at(std::string_view text, std::size_t at, std::string_view what) {
    const std::string_view before = text.substr(0, at);
    const auto line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    const std::size_t last_feed = before.rfind('\n');
    const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
    return {fmt::format("parse error at line {}, column {}: syntax error while parsing value - {}", line,
                        at - line_start + 1, what)};
}

}  // namespace

std::expected<Value, Error> parse(std::string_view text) {
    // The parser skips a leading byte order mark and takes a NUL byte for the end of the input,
    // which would let "{}\0junk" through; neither may stand in a JSON text.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(syntax_error_at(text, 0, "unexpected byte order mark; expected '[', '{', or a literal"));
    }
    if (auto direct = detail::parse_direct(text)) return std::move(*direct);
    const std::size_t nul = text.find('\0');
    TreeBuilder builder;
    // Strict: the parser itself reports text after the value as a syntax error. Cut at a NUL,
    // it stops where it would have stopped anyway and still names that line and column.
    const bool parsed =
        nlohmann::json::sax_parse(text.substr(0, nul), &builder, nlohmann::json::input_format_t::json, true);
    auto result = std::move(builder).result(parsed);
    if (result && nul != std::string_view::npos) {
        return std::unexpected(syntax_error_at(text, nul, "unexpected null character; expected end of input"));
    }
    return result;
}

}  // namespace jsonio
