/*
 * Hands links and files from the page to the desktop. The page script catches clicks that ask for
 * a new window and sends their address to the open_url command; a page may also invoke either
 * command itself. Each handler checks its argument, calls the desktop and answers with an error
 * text or a JSON null.
 */
#include <utility>

#include "facility_args.h"
#include "webshell/facilities.h"
#include "webshell/navigation.h"

namespace webshell {

namespace {

// Links the user opens in a new window (target "_blank", or Ctrl or Shift held) to the web,
// mail or telephone go to the desktop; the page keeps every other click.
constexpr std::string_view click_script = R"JS((function () {
  var schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var link = e.composedPath().find(function (el) {
      return el instanceof Element && el.tagName === "A" && el.href;
    });
    if (!link || !(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    window.__QLMR__.invoke("plugin:opener|open_url", { url: url.href });
  });
})();
)JS";

// Each failure returns right after its error reply, so the desktop is reached only with a checked
// address.
void open_url(Desktop& desktop, const jsonio::Value& arguments, const Reply& reply) {
    constexpr std::string_view command = "plugin:opener|open_url";
    auto url = args::required_string(command, arguments, "url");
    if (!url) return reply.error(url.error());
    // The script's own scheme list does not bind a page that invokes the command directly, so the
    // scope is enforced here.
    if (!opener_scope_allows(*url)) {
        return reply.error("the address may not be opened: only http, https, mailto and tel addresses are allowed");
    }
    auto opened = desktop.open_url(*url);
    if (!opened) return reply.error(opened.error());
    reply.ok("null");
}

void reveal_item_in_dir(Desktop& desktop, const jsonio::Value& arguments, const Reply& reply) {
    constexpr std::string_view command = "plugin:opener|reveal_item_in_dir";
    auto path = args::required_string(command, arguments, "path");
    if (!path) return reply.error(path.error());
    const std::filesystem::path item(*path);
    // A relative path would depend on the program's working directory, which the page does not
    // know.
    if (!item.is_absolute()) return reply.error(args::argument_error(command, "path", "expected an absolute path"));
    auto revealed = desktop.reveal_item(item);
    if (!revealed) return reply.error(revealed.error());
    reply.ok("null");
}

}  // namespace

// The names here are the part after "plugin:opener|" in the full command names.
Facility opener_facility() {
    return Facility{
        .name = "opener",
        .page_script = std::string(click_script),
        .commands = {{"open_url", open_url}, {"reveal_item_in_dir", reveal_item_in_dir}},
    };
}

}  // namespace webshell
