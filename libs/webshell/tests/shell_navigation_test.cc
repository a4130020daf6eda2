/*
 * Pins down, in tables of addresses, which pages the app window may show and where other addresses
 * go. The tests build on each other: first what counts as the app's own origin, then which
 * addresses may be handed to the desktop, then the decision that combines address and user
 * gesture, and last the page to load after a crash. The functions are called with plain values, so
 * no window is needed and the cases do not depend on their order.
 */
#include <gtest/gtest.h>

#include <initializer_list>

#include "webshell/navigation.h"

namespace webshell {
namespace {

TEST(ShellNavigation, OnlyTheAppOriginIsOurs) {
    struct Case {
        std::string_view uri;
        bool ours;
        std::string_view path;
    };
    for (auto [uri, ours, path] : std::initializer_list<Case>{
             {"qlmr://localhost/index.html", true, "/index.html"},
             {"qlmr://localhost", true, ""},
             {"qlmr://localhost/", true, "/"},
             {"qlmr://localhost/matters/1?tab=files#top", true, "/matters/1"},
             {"qlmr://localhost/a%20b", true, "/a%20b"},
             {"QLMR://LOCALHOST/index.html", true, "/index.html"},
             {"qlmr://localhost.evil.example/index.html", false, ""},
             {"qlmr://localhost:8080/index.html", false, ""},
             {"qlmr://localhost@evil.example/", false, ""},
             {"qlmr://other/index.html", false, ""},
             {"https://localhost/index.html", false, ""},
             {"file:///home/user/index.html", false, ""},
             {"", false, ""},
         }) {
        EXPECT_EQ(is_app_address(uri), ours) << uri;
        EXPECT_EQ(app_request_path(uri), path) << uri;
    }
}

TEST(ShellNavigation, OpenerScopeIsTheFourSchemes) {
    for (std::string_view url : {"https://example.org/a?b=c", "http://example.org", "mailto:someone@example.org",
                                 "tel:+441234567", "HTTPS://EXAMPLE.ORG/"}) {
        EXPECT_TRUE(opener_scope_allows(url)) << url;
    }
    // A known scheme is not enough. "https:example.org" lacks the slashes, "mailto" lacks its
    // colon, and an https address holding a space or a line break is refused as a whole.
    for (std::string_view url : {"file:///etc/passwd", "/etc/passwd", "javascript:alert(1)", "qlmr://localhost/",
                                 "ftp://example.org", "https:example.org", "smb://host/share", "",
                                 "https://example.org/a b", "https://example.org/\n--help", "mailto"}) {
        EXPECT_FALSE(opener_scope_allows(url)) << url;
    }
}

TEST(ShellNavigation, DecisionsByAddressAndGesture) {
    using enum NavigationAction;
    struct Case {
        std::string_view uri;
        bool gesture;
        NavigationAction action;
    };
    // A blob address is judged by the origin written after "blob:". A gesture does not help an
    // address outside the opener's schemes, so file, data and javascript stay refused with gesture
    // set to true.
    for (auto [uri, gesture, action] : std::initializer_list<Case>{
             {"qlmr://localhost/index.html", false, Allow},
             {"qlmr://localhost/matters", true, Allow},
             {"about:blank", false, Allow},
             {"blob:qlmr://localhost/5f0c-11", false, Allow},
             {"blob:https://evil.example/5f0c", false, Refuse},
             // A link the user follows leaves the window for the desktop's handler…
             {"https://example.org/", true, OpenExternally},
             {"mailto:a@example.org", true, OpenExternally},
             {"tel:123", true, OpenExternally},
             // …but a page can never send the window, or the browser, anywhere by itself.
             {"https://example.org/", false, Refuse},
             {"http://127.0.0.1:1420/", false, Refuse},
             // A file dropped on the window is a navigation to a file address.
             {"file:///home/user/contract.pdf", true, Refuse},
             {"data:text/html,<script>1</script>", true, Refuse},
             {"javascript:alert(1)", true, Refuse},
             {"qlmr://localhost.evil.example/", true, Refuse},
         }) {
        EXPECT_EQ(decide_navigation(uri, gesture), action) << uri << " gesture=" << gesture;
    }
}

TEST(ShellNavigation, AfterACrashThePageShownComesBackUnlessItEndedTheProcessAgain) {
    struct Case {
        std::string_view shown;
        bool ended_soon_after_reload;
        std::string_view loaded;
    };
    // The app keeps its place in the fragment, so an own address must come back whole, including
    // the "?quote=Term" inside the fragment. The blank page is a permitted navigation, yet it is
    // not restored: the start page is loaded instead.
    for (auto [shown, soon, loaded] : std::initializer_list<Case>{
             {"qlmr://localhost/index.html#/matters/m-1/documents/d-2?quote=Term", false,
              "qlmr://localhost/index.html#/matters/m-1/documents/d-2?quote=Term"},
             {"qlmr://localhost/index.html#/matters/m-1/drafts/r-3", false,
              "qlmr://localhost/index.html#/matters/m-1/drafts/r-3"},
             {"qlmr://localhost/index.html", false, "qlmr://localhost/index.html"},
             // The page came back and ended the process again: the start page breaks the loop.
             {"qlmr://localhost/index.html#/matters/m-1/documents/d-2", true, "qlmr://localhost/index.html"},
             // Only a page of our own is loaded again.
             {"https://evil.example/#/matters", false, "qlmr://localhost/index.html"},
             {"qlmr://localhost.evil.example/index.html#/matters", false, "qlmr://localhost/index.html"},
             {"about:blank", false, "qlmr://localhost/index.html"},
             {"", false, "qlmr://localhost/index.html"},
         }) {
        EXPECT_EQ(address_after_crash(shown, soon), loaded) << shown << " soon=" << soon;
    }
}

}  // namespace
}  // namespace webshell
