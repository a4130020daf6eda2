// Program entry. The desktop window does not exist yet; until it does, the program says so and
// points to the headless driver, which runs the same backend.
#include <fmt/core.h>

int main() {
    fmt::print(stderr,
               "quillmere: built; the desktop window is not available yet — the backend runs without a window "
               "as quillmere-headless --data-dir DIR (JSON lines on standard input and output)\n");
    return 0;
}
