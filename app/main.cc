// Program entry. The desktop window does not exist yet; until it does, the program says so.
#include <fmt/core.h>

int main() {
    fmt::print(stderr,
               "quillmere: built; the desktop window is not available yet — "
               "this build holds the backend libraries and their tests only\n");
    return 0;
}
