// The one error value of the read-model repositories: the message of whatever rejected the
// read (the SQL access layer, the UUID, JSON or date-time parser), passed on unchanged.
// Callers: the repository operations and row decoders, and the commands and actors that turn
// it into their text. A plain value; safe to copy between threads.
#pragma once

#include <string>

namespace infra::repository {

struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
};

[[nodiscard]] inline const std::string& message(const Error& error) { return error.message; }

}  // namespace infra::repository
