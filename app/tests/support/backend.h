// A started backend on a fresh temporary data directory, removed afterwards. The backend is
// the real one: both database files, the actors, the rebuild and the application state.
//
//   qlmr::testing::TestBackend backend;
//   auto answer = qlmr::commands::list_matters(backend.state());
//
// BackendTest is the fixture of a test on one, which sets up through the command actor.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "commands/ask.h"
#include "lib/startup.h"
#include "support/fake_app.h"
#include "test_support/scratch_dir.h"

namespace qlmr::testing {

class TestBackend {
public:
    explicit TestBackend(app_shell::ShellConfig config = builtin_shell_config())
        : TestBackend(std::filesystem::path(), std::move(config)) {}
    // On `data_dir`, created if missing, which must outlive the backend: a data folder on a
    // disk of the test's own.
    explicit TestBackend(std::filesystem::path data_dir, app_shell::ShellConfig config = builtin_shell_config())
        : data_(data_dir.empty() ? dir_.path() : std::move(data_dir)),
          app_(std::make_shared<FakeApp>(data_, std::move(config))) {
        std::filesystem::create_directories(data_);
        auto started = start_backend(database_files(data_), *app_);
        if (!started) {
            ADD_FAILURE() << "backend did not start: " << started.error();
            std::abort();
        }
        state_ = started->state;
        receiver_.emplace(std::move(started->notifications));
    }

    [[nodiscard]] const AppState& state() const { return *state_; }
    [[nodiscard]] const std::shared_ptr<const AppState>& shared_state() const { return state_; }
    [[nodiscard]] FakeApp& app() { return *app_; }
    [[nodiscard]] const std::shared_ptr<FakeApp>& shared_app() const { return app_; }
    [[nodiscard]] const std::filesystem::path& data_dir() const { return data_; }
    [[nodiscard]] app_shell::NotificationReceiver& notifications() { return *receiver_; }

private:
    test_support::ScratchDir dir_;
    std::filesystem::path data_;
    std::shared_ptr<FakeApp> app_;
    std::shared_ptr<const AppState> state_;
    std::optional<app_shell::NotificationReceiver> receiver_;
};

// One ask of the command actor that the test expects to succeed; its value, or an empty one
// after the failure is recorded.
template <class R, class Build>
R ask_ok(const AppState& state, Build&& build) {
    auto replied = commands::ask_command_actor<R>(state, std::forward<Build>(build));
    EXPECT_TRUE(replied) << (replied ? std::string() : replied.error());
    if constexpr (!std::is_void_v<R>) return replied ? std::move(*replied) : R{};
}

class BackendTest : public ::testing::Test {
protected:
    [[nodiscard]] const AppState& state() const { return backend_.state(); }

    template <class R, class Build>
    R ask(Build&& build) {
        return ask_ok<R>(state(), std::forward<Build>(build));
    }

    TestBackend backend_;
};

}  // namespace qlmr::testing
