// One visitor out of several lambdas, for std::visit over a variant:
//
//   std::visit(result::Overloaded{[](const A& a) { ... }, [](const B& b) { ... }}, v);
//
// Header-only, no state; usable from any thread.
#pragma once

namespace result {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// clang 16 deduces no aggregate's template arguments without a guide.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace result
