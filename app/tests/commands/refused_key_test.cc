// A key the provider refuses is said at once, in each provider's shape: saving it fails in plain
// words, Settings shows a stored one refused as soon as the program has read the provider's
// models, and a run with it fails before anything is marked or asked.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "actors/command/messages.h"
#include "commands/matters.h"
#include "commands/settings.h"
#include "commands/tabular_run.h"
#include "domain/matters/matter_details.h"
#include "fake_secret_store.h"
#include "infra/repository/tabular.h"
#include "infra/verifier/provider_key_verifier.h"
#include "jsonio/value.h"
#include "support/backend.h"
#include "support/scoped_env.h"
#include "tavix_llm_testing/fake_model_client.h"
#include "tavix_llm_testing/fake_provider.h"

namespace qlmr::commands {
namespace {

using tavix::llm::testing::BaseUrlOverride;
using tavix::llm::testing::FakeModelClient;
using tavix::llm::testing::FakeProvider;

// How each provider turns a key down when its models are asked for.
struct Refusal {
    std::string provider;
    std::string name;       // as the lawyer reads it
    std::string base_path;  // where its client is pointed on the fake
    int status;
    std::string body;
};

const std::vector<Refusal> refusals = {
    {"anthropic", "Anthropic", "/v1", 401,
     R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"},
    {"openai", "OpenAI", "/v1", 401,
     R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error","code":"invalid_api_key"}})"},
    {"fireworks", "Fireworks", "/inference/v1", 403, R"({"error":{"message":"The API key is not allowed"}})"},
    // Gemini names a bad key in a 400.
    {"gemini", "Google Gemini", "/v1beta", 400,
     R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT",)"
     R"("details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"API_KEY_INVALID",)"
     R"("domain":"googleapis.com"}]}})"},
};

class RefusedKey : public ::testing::Test {
protected:
    void SetUp() override {
        keyed_.secret_store = keys_;
        keyed_.key_verifier = std::make_shared<infra::verifier::ProviderKeyVerifier>();
        auto created = create_matter(
            keyed_, domain::matters::NewMatter{
                        "Data room", "Harbour Foods Ltd", domain::Jurisdiction::GbEw, {domain::Jurisdiction::GbEw}});
        ASSERT_TRUE(created) << created.error();
        const auto matter = *ids::Uuid::parse(jsonio::parse(*created)->text());
        table_ = testing::ask_ok<domain::tabular::TabularTable>(keyed_, [&](auto reply) {
                     return actors::command::message::CreateTable{matter, "Key terms", std::move(reply)};
                 }).id;
        (void)testing::ask_ok<domain::TabularColumn>(keyed_, [&](auto reply) {
            return actors::command::message::AddColumn{table_, "Term", "What is the term?", domain::ColumnFormat::Text,
                                                       std::move(reply)};
        });
        const auto document = testing::ask_ok<ids::Uuid>(keyed_, [&](auto reply) {
            return actors::command::message::AttachDocument{
                matter, "/room/Lease.pdf", "Lease", domain::DocumentKind::Pdf, 100, std::move(reply)};
        });
        domain::ExtractionOutcome::Text text;
        domain::Paragraph paragraph;
        paragraph.text = "The term is five years.";
        text.paragraphs.push_back(paragraph);
        testing::ask_ok<void>(keyed_, [&](auto reply) {
            return actors::command::message::RecordExtraction{
                document, domain::Extraction{.page_count = 1, .outcome = {std::move(text)}, .extracted_at = {}},
                std::move(reply)};
        });
    }

    [[nodiscard]] std::size_t marked_cells() const {
        auto grid = infra::repository::load_grid(*keyed_.read_pool, table_);
        return grid && *grid ? (*grid)->cells.size() : 0;
    }

    testing::ScopedEnv env_;
    testing::TestBackend backend_;
    std::shared_ptr<infra::testing::FakeSecretStore> keys_ = std::make_shared<infra::testing::FakeSecretStore>();
    AppState keyed_ = backend_.state();
    runtime::BlockingPool pool_{8};
    ids::Uuid table_;
};

TEST_F(RefusedKey, IsSaidWhenSavedInSettingsAndFailsARunBeforeAnythingIsMarkedOrAsked) {
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.provider);
        FakeProvider fake;
        fake.script("GET", refusal.base_path + "/models", {FakeProvider::json(refusal.status, refusal.body)});
        BaseUrlOverride base(refusal.provider, fake.base_url() + refusal.base_path);

        // Saving it: the provider's refusal in plain words, and nothing stored.
        EXPECT_EQ(set_provider_key(keyed_, refusal.provider, "bad-key-0123456789"),
                  Answer(std::unexpected(refusal.name + " did not accept this key")));
        EXPECT_FALSE(keys_->entries.contains(refusal.provider));

        // A key already kept (or in the environment) is refused once its models are read.
        keys_->entries[refusal.provider] = "old-key-0123456789";
        ASSERT_TRUE(set_role_selection(keyed_, domain::ModelRole::Extraction,
                                       domain::settings::ProviderSelection{refusal.provider, "model-1"}));
        auto client = std::make_shared<FakeModelClient>(
            [](const tavix::llm::ModelRequest&) -> std::expected<std::string, tavix::llm::ToolError> {
                return "never sent";
            },
            true);
        const std::string refused = refusal.name + " did not accept this key \u2014 check it in Settings";
        const auto run = [&] {
            return run_table_with(
                keyed_, pool_, table_,
                [&](const RequiredSelection&) -> std::expected<tavix::llm::SharedModelClient, std::string> {
                    return client;
                },
                false, false);
        };
        EXPECT_EQ(run(), Answer(std::unexpected(refused)));
        EXPECT_TRUE(client->requests().empty());
        EXPECT_EQ(marked_cells(), 0U);

        // Settings says so without the list being opened; the run again asks nothing more.
        const auto states = list_provider_key_states(keyed_);
        ASSERT_TRUE(states) << states.error();
        EXPECT_NE(states->find(R"({"provider":")" + refusal.provider +
                               R"(","status":{"status":"set","source":"keychain","refused":")" + refused + R"("}})"),
                  std::string::npos)
            << *states;
        const std::size_t asked = fake.requests().size();
        EXPECT_EQ(run(), Answer(std::unexpected(refused)));
        EXPECT_EQ(fake.requests().size(), asked);
        keys_->entries.erase(refusal.provider);
    }
}

}  // namespace
}  // namespace qlmr::commands
