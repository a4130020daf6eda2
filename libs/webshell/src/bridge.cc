/*
 * Connects page script with the host through one object placed on `window`. page_script writes the
 * run key made by new_run_key into the script, the script sends it back with each invocation, and
 * parse_invocation refuses text without it. Events go the other way: emit_script builds a line of
 * JavaScript that hands a payload to the page's listeners. The same key must therefore reach both
 * page_script and parse_invocation.
 */
#include "webshell/bridge.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "jsonio/writer.h"

namespace webshell::bridge {

namespace {

// Compares without an early exit, so the time taken does not tell how much of a guess matched.
bool same_key(std::string_view given, std::string_view expected) {
    // Keys from new_run_key all have 64 characters, so leaving early on the length tells nothing
    // about their content.
    if (given.size() != expected.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // XOR is zero only for equal bytes, and OR keeps a difference once seen: 'a' (0x61)
        // against 'c' (0x63) leaves 0x02 set, whatever follows.
        diff = static_cast<unsigned char>(
            diff | (static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i])));
    }
    return diff == 0;
}

// Before ES2019 these two ended a line even inside a string literal; escaping them keeps the
// inlined payload one expression on every engine.
std::string as_script_literal(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. The bound comes first, so a
        // sequence cut off at the end is copied as it is and not read past.
        if (i + 2 < json.size() && json[i] == '\xE2' && json[i + 1] == '\x80' &&
            (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        out.push_back(json[i]);
    }
    return out;
}

// Must stay identical to the text given to `key` in the template, since page_script searches for
// it.
constexpr std::string_view key_placeholder = "@@KEY@@";

// The early return keeps the existing object and its listeners if the script runs twice in a page.
// `emit` walks a copy of the set, so a handler may unlisten during delivery, and one that throws
// does not stop the rest.
constexpr std::string_view script_template = R"JS((function () {
  if (window.__QLMR__) return;
  var key = "@@KEY@@";
  var post = window.webkit.messageHandlers.qlmr;
  var listeners = new Map();
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var text;
      try {
        text = JSON.stringify({ key: key, command: String(command), args: args === undefined ? {} : args });
      } catch (e) {
        reject("the arguments cannot be written as JSON");
        return;
      }
      function settle(answer) {
        if (Object.prototype.hasOwnProperty.call(answer, "error")) reject(String(answer.error));
        else resolve(answer.ok);
      }
      post.postMessage(text).then(function (reply) {
        var answer;
        try { answer = JSON.parse(reply); } catch (e) { reject("the answer is not JSON"); return; }
        settle(answer);
      }, function (e) {
        // An answer given after the message was delivered comes as the reply's error text.
        var failure = String(e && e.message ? e.message : e);
        var answer = null;
        try { answer = JSON.parse(failure); } catch (_) {}
        if (answer !== null && typeof answer === "object" &&
            (Object.prototype.hasOwnProperty.call(answer, "ok") ||
             Object.prototype.hasOwnProperty.call(answer, "error"))) settle(answer);
        else reject(failure);
      });
    });
  }
  function unlisten(event, handler) {
    var set = listeners.get(event);
    if (set) set.delete(handler);
  }
  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return function () { unlisten(event, handler); };
  }
  function emit(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (handler) {
      try { handler(payload); } catch (e) { console.error(e); }
    });
  }
  Object.defineProperty(window, "__QLMR__", {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, __emit: emit }),
    writable: false,
    configurable: false
  });
})();
)JS";

}  // namespace

// The key is checked before the command and arguments, so a sender without it gets no answer about
// those. An empty expected key refuses everything. Missing or null `args` become an empty object,
// so the result holds an object either way.
std::expected<Invocation, std::string> parse_invocation(std::string_view text, std::string_view key) {
    auto parsed = jsonio::parse(text);
    if (!parsed) return std::unexpected(std::string("the invocation is not valid JSON"));
    if (!parsed->is_object()) return std::unexpected(std::string("the invocation is not a JSON object"));
    const jsonio::Value* given_key = jsonio::first_member(*parsed, "key");
    if (given_key == nullptr || given_key->kind() != jsonio::Value::Kind::String || key.empty() ||
        !same_key(given_key->text(), key)) {
        return std::unexpected(std::string("the invocation does not carry this run's key"));
    }
    const jsonio::Value* command = jsonio::first_member(*parsed, "command");
    if (command == nullptr || command->kind() != jsonio::Value::Kind::String || command->text().empty()) {
        return std::unexpected(std::string("the invocation names no command"));
    }
    const jsonio::Value* args = jsonio::first_member(*parsed, "args");
    if (args != nullptr && !args->is_null() && !args->is_object()) {
        return std::unexpected(std::string("the invocation's arguments are not a JSON object"));
    }
    return Invocation{
        .command = command->text(),
        .args = args != nullptr && args->is_object() ? *args : jsonio::Value::object({}),
    };
}

std::string page_script(std::string_view key) {
    std::string out(script_template);
    const auto at = out.find(key_placeholder);
    // The key goes unescaped between JavaScript quotes. That suits the hex digits of new_run_key;
    // a quote or backslash would change the literal.
    out.replace(at, key_placeholder.size(), key);
    return out;
}

std::expected<std::string, std::string> emit_script(std::string_view event, std::string_view payload_json) {
    // Parsed only to prove that it is JSON: the text itself is inlined below, where anything else
    // would run as script.
    if (!jsonio::parse(payload_json)) return std::unexpected(std::string("the event payload is not JSON"));
    std::string name;
    jsonio::append_escaped(name, event);
    return "window.__QLMR__ && window.__QLMR__.__emit(" + as_script_literal(name) + ", " +
           as_script_literal(payload_json) + ");";
}

std::expected<std::string, std::string> new_run_key() {
    std::array<std::uint8_t, 32> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on from
        // `filled` until all 32 are there.
        const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string("failed to get random bytes"));
        }
        filled += static_cast<std::size_t>(got);
    }
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto b : bytes) {
        // High half first: 0xA7 becomes "a7", and 32 bytes become 64 characters.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

}  // namespace webshell::bridge
