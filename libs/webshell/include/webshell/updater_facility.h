// The updater facility: "check", "download", "install" and "download_and_install", each run
// on a blocking thread. "check" answers null or {"rid", "currentVersion", "version", "date",
// "body"}; the other three take that "rid" and answer null. A downloaded package is kept
// until it is installed.
//
// The work itself is passed in, so the facility can be exercised without a network.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/facilities.h"
#include "webshell/updater.h"

namespace webshell {

struct UpdaterWork {
    std::function<std::expected<std::optional<updater::Update>, std::string>()> check;
    std::function<std::expected<std::string, std::string>(const updater::Update&)> download;
    std::function<std::expected<void, std::string>(const updater::Update&, std::string_view package)> install;
};

// The real work over webshell::updater with the configured endpoints and key.
[[nodiscard]] UpdaterWork updater_work(updater::Config config);

[[nodiscard]] Facility updater_facility(UpdaterWork work);

}  // namespace webshell
