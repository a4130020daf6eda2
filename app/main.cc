// quillmere: the desktop program. With --automation, and only when WebKitWebDriver launched it
// (WEBKIT_INSPECTOR_SERVER is set), the window accepts a WebDriver session.
#include "desktop/run.h"

int main(int argc, char** argv) { return qlmr::desktop::run(argc, argv); }
