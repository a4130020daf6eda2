/*
 * Binds the updater's check, download and install functions to one configuration, which check and
 * download share by pointer, so it lives as long as either of them does.
 */
#include <utility>

#include "webshell/updater_facility.h"

namespace webshell {

UpdaterWork updater_work(updater::Config config) {
    auto shared = std::make_shared<const updater::Config>(std::move(config));
    return UpdaterWork{
        .check = [shared] { return updater::check(*shared); },
        .download = [shared](const updater::Update& update) { return updater::download(*shared, update); },
        .install = [](const updater::Update& update,
                      std::string_view package) { return updater::install(update, package); },
    };
}

}  // namespace webshell
