/*
 * Gives each ask failure a fixed text; a value outside the enumerators reads like a dropped reply.
 */
#include "quorvalin/actor_ref.h"

namespace quorvalin {

std::string_view message(AskError error) {
    switch (error) {
        case AskError::ActorDead: return "actor is dead — cannot send message";
        case AskError::ReplyDropped: return "actor dropped reply sender without responding";
    }
    return "actor dropped reply sender without responding";
}

}  // namespace quorvalin
