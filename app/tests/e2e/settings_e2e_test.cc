// The settings, role and provider commands through the headless driver as a separate process.
#include <gtest/gtest.h>

#include <string>

#include "headless_process.h"
#include "support/scoped_env.h"
#include "test_support/scratch_dir.h"

namespace {

using qlmr::testing::HeadlessProcess;
using qlmr::testing::Reply;
using qlmr::testing::ScopedEnv;
using test_support::ScratchDir;

std::string answer_text(const Reply& reply) { return reply.ok ? "ok: " + reply.json : "error: " + reply.error; }

TEST(HeadlessSettings, ChangesAreKeptInTheEventLogAndReadBackAfterARestart) {
    ScopedEnv env;  // no provider or model variables reach the driver
    ScratchDir dir;
    const std::string expected =
        R"({"modelTier":"serverManagedSingle","providerSelection":{"provider":"gemini","model":"g1"},)"
        R"("roleSelections":[{"role":"reading","selection":{"provider":"openai","model":"vision-1"}}],)"
        R"("corpusMode":"bringYourOwn"})";
    {
        HeadlessProcess app(dir.path());
        EXPECT_EQ(answer_text(app.call("get_deployment_settings")),
                  R"(ok: {"modelTier":"desktopByok","roleSelections":[],"corpusMode":"none"})");
        EXPECT_EQ(answer_text(app.call("set_model_tier", R"({"tier":"online"})")), "ok: null");
        EXPECT_EQ(
            answer_text(app.call("set_provider_selection", R"({"selection":{"provider":"gemini","model":"g1"}})")),
            "ok: null");
        EXPECT_EQ(answer_text(app.call("set_role_selection",
                                       R"({"role":"drafting","selection":{"provider":"anthropic","model":"a1"}})")),
                  "ok: null");
        EXPECT_EQ(answer_text(app.call("set_role_selection",
                                       R"({"role":"reading","selection":{"provider":"openai","model":"vision-1"}})")),
                  "ok: null");
        EXPECT_EQ(answer_text(app.call("set_role_selection", R"({"role":"drafting"})")), "ok: null");
        EXPECT_EQ(answer_text(app.call("set_corpus_mode", R"({"mode":"bringYourOwn"})")), "ok: null");
        EXPECT_EQ(
            answer_text(app.call("set_provider_selection", R"({"selection":{"provider":"Gemini","model":"g1"}})")),
            "error: unknown provider `Gemini` — expected one of: anthropic, gemini, openai, fireworks");
        EXPECT_EQ(answer_text(app.call("get_deployment_settings")), "ok: " + expected);
        EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
    }
    HeadlessProcess app(dir.path());
    EXPECT_EQ(answer_text(app.call("get_deployment_settings")), "ok: " + expected);
    EXPECT_EQ(answer_text(app.call("list_model_roles")),
              R"(ok: [{"role":"conversation","provider":"","source":"providerDefault","dispatched":true},)"
              R"({"role":"extraction","provider":"","source":"providerDefault","dispatched":true},)"
              R"({"role":"drafting","provider":"","source":"providerDefault","dispatched":true},)"
              R"({"role":"reading","provider":"openai","model":"vision-1","source":"pinned","dispatched":true}])");
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

}  // namespace
