// The route through which the document view fetches a PDF's pages as pictures drawn by the
// backend: "/document-pages/<document id>" gives the pages' sizes as JSON, and
// "/document-pages/<document id>/<page>/<width>" one page (from 1) drawn that many pixels
// wide, as PNG, and "/document-pages/<document id>/<page>/words" the words drawn on the page
// with their places, for marking a cited passage on the picture. The web view then holds
// only the pictures of the pages near its view, never the file or a renderer of its own.
// Opened files and drawn pages are kept in a small cache (desktop/page_cache.h).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "lib/app_state.h"
#include "webshell/files.h"

namespace qlmr::desktop {

inline constexpr std::string_view document_pages_prefix = "/document-pages/";

// The answer to a request dropped unanswered because the view moved on before it was drawn.
inline constexpr std::string_view not_drawn = "the page was no longer in view and was not drawn";

// `state` gives the backend's state once it stands (null before). The route draws on threads
// of its own (desktop/page_queue.h), never the command pool.
[[nodiscard]] webshell::FileRoute document_page_route(std::function<std::shared_ptr<const AppState>()> state);

}  // namespace qlmr::desktop
