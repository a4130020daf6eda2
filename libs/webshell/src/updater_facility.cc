/*
 * Gives the page commands to look for an update, download it and install it, all working on one
 * shared set of offers. A check stores what it found under a new id and answers with JSON that
 * carries this id as rid; the later commands read only the rid and look the offer up again. A
 * download leaves its package with the offer, and an install needs that package and drops the
 * offer on success. The combined command does both in one task. The work runs through the
 * desktop's run_blocking, and the reply is sent from inside the task.
 */
#include "webshell/updater_facility.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "facility_args.h"
#include "jsonio/writer.h"

namespace webshell {

namespace {

struct Pending {
    updater::Update update;
    std::optional<std::string> package;  // verified bytes, once downloaded
};

// The offers the page has seen, by the id handed to it.
class Offers {
public:
    // Ids count up and are not reused, so the id of a dropped offer finds nothing rather than
    // another update. With offers 1 to 4 held, the next one gets id 5 and offer 1, the smallest
    // key of the ordered map, goes.
    std::uint64_t add(updater::Update update) {
        std::lock_guard lock(mutex_);
        const auto id = next_++;
        pending_.emplace(id, Pending{std::move(update), std::nullopt});
        // A page that keeps checking must not keep every offer (and its package) alive: the
        // oldest go first.
        while (pending_.size() > max_offers) pending_.erase(pending_.begin());
        return id;
    }
    // Hands out a copy made under the lock, so a task can work on its offer for long while others
    // add or remove entries.
    std::optional<Pending> get(std::uint64_t id) const {
        std::lock_guard lock(mutex_);
        const auto it = pending_.find(id);
        if (it == pending_.end()) return std::nullopt;
        return it->second;
    }
    // The offer may have been dropped while its download ran; the package is then discarded and no
    // entry is made for it.
    void set_package(std::uint64_t id, std::string package) {
        std::lock_guard lock(mutex_);
        if (const auto it = pending_.find(id); it != pending_.end()) it->second.package = std::move(package);
    }
    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        pending_.erase(id);
    }

private:
    static constexpr std::size_t max_offers = 4;
    // Guards pending_ and next_; mutable so that the const get can lock it.
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Pending> pending_;
    std::uint64_t next_ = 1;
};

std::string offer_json(std::uint64_t id, const updater::Update& update) {
    jsonio::Writer w;
    w.begin_object();
    w.key("rid");
    w.unsigned_integer(id);
    w.key("currentVersion");
    w.string(update.current_version);
    w.key("version");
    w.string(update.version);
    w.key("date");
    if (update.date)
        w.string(*update.date);
    else
        w.null();
    w.key("body");
    if (update.body)
        w.string(*update.body);
    else
        w.null();
    w.end_object();
    return w.take();
}

std::expected<std::uint64_t, std::string> read_id(std::string_view command, const jsonio::Value& arguments) {
    const auto* rid = args::find(arguments, "rid");
    if (rid == nullptr) return std::unexpected(args::argument_error(command, "rid", "missing required key"));
    if (rid->kind() != jsonio::Value::Kind::Unsigned) {
        return std::unexpected(args::argument_error(command, "rid", "expected an update id"));
    }
    return rid->as_unsigned();
}

constexpr std::string_view unknown_offer = "no such update was offered by a check";
constexpr std::string_view not_downloaded = "the update has not been downloaded yet";

enum class Step { Download, Install, Both };

// The handler keeps command as a view, so callers must pass text that outlives it, such as a
// string literal.
FacilityHandler step_command(std::string_view command, Step step, std::shared_ptr<const UpdaterWork> work,
                             std::shared_ptr<Offers> offers) {
    return [=](Desktop& desktop, const jsonio::Value& arguments, const Reply& reply) {
        auto id = read_id(command, arguments);
        if (!id) return reply.error(id.error());
        // Captures by value, the reply included, so the task does not need the handler's arguments
        // to exist still.
        desktop.run_blocking([=, id = *id] {
            auto pending = offers->get(id);
            if (!pending) return reply.error(std::string(unknown_offer));
            if (step != Step::Install) {
                auto package = work->download(pending->update);
                if (!package) return reply.error(package.error());
                pending->package = std::move(*package);
                // Step::Both skips this branch and installs from the local copy, without storing
                // the package in the offer.
                if (step == Step::Download) {
                    offers->set_package(id, std::move(*pending->package));
                    return reply.ok("null");
                }
            }
            if (!pending->package) return reply.error(std::string(not_downloaded));
            auto installed = work->install(pending->update, *pending->package);
            if (!installed) return reply.error(installed.error());
            // Reached only after a successful install; a failed one leaves the offer in place.
            offers->remove(id);
            reply.ok("null");
        });
    };
}

}  // namespace

Facility updater_facility(UpdaterWork work) {
    auto shared_work = std::make_shared<const UpdaterWork>(std::move(work));
    auto offers = std::make_shared<Offers>();
    FacilityHandler check = [shared_work, offers](Desktop& desktop, const jsonio::Value&, const Reply& reply) {
        desktop.run_blocking([shared_work, offers, reply] {
            auto found = shared_work->check();
            if (!found) return reply.error(found.error());
            // The outer layer says whether the check worked, the inner one whether it found an
            // update; finding none is a success.
            if (!*found) return reply.ok("null");
            const auto id = offers->add(**found);
            reply.ok(offer_json(id, **found));
        });
    };
    return Facility{
        .name = "updater",
        .page_script = {},
        .commands = {{"check", std::move(check)},
                     {"download", step_command("plugin:updater|download", Step::Download, shared_work, offers)},
                     {"install", step_command("plugin:updater|install", Step::Install, shared_work, offers)},
                     {"download_and_install",
                      step_command("plugin:updater|download_and_install", Step::Both, shared_work, offers)}},
    };
}

}  // namespace webshell
