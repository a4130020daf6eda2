#include "webshell/facilities.h"

namespace webshell {

Facility process_facility() {
    // No "exit": ending the program is the user's business, never the page's.
    return Facility{
        .name = "process",
        .page_script = {},
        .commands = {{"restart",
                      [](Desktop& desktop, const jsonio::Value&, const Reply& reply) {
                          auto restarted = desktop.restart();
                          // Reached only when the new process could not be started.
                          if (!restarted) return reply.error(restarted.error());
                          reply.ok("null");
                      }}},
    };
}

}  // namespace webshell
