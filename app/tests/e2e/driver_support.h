// What the driver's end-to-end tests share: an answer read as JSON, a member of it, the
// driver's environment that points it at a loopback provider, a matter with its folder
// trusted and a file of it attached and read, and a loopback provider's model calls and a wait
// for its first.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "headless_process.h"
#include "jsonio/value.h"
#include "support/anthropic_stream.h"
#include "tavix_llm_testing/fake_provider.h"

namespace qlmr::testing {

// The answer's value; a failure (and null) when the command failed or its text is not JSON.
inline jsonio::Value parse_ok(const Reply& reply) {
    EXPECT_TRUE(reply.ok) << reply.error;
    auto value = jsonio::parse(reply.ok ? reply.json : "null");
    EXPECT_TRUE(value) << reply.json;
    return value ? *value : jsonio::Value();
}

// The member named `key`; a failure (and null) when there is none.
inline const jsonio::Value& at(const jsonio::Value& object, std::string_view key) {
    static const jsonio::Value null;
    if (const auto* found = jsonio::first_member(object, key)) return *found;
    ADD_FAILURE() << "no key " << key;
    return null;
}

// The driver's environment for Anthropic calls to the provider at `base_url` with this key.
inline std::vector<std::string> anthropic_env(const std::string& base_url, std::string_view key) {
    return {"TAVIX_ANTHROPIC_BASE_URL=" + base_url + "/v1", fmt::format("ANTHROPIC_API_KEY={}", key)};
}

// A new matter under English law; its id.
inline std::string create_matter(HeadlessProcess& app, std::string_view title, std::string_view client) {
    return parse_ok(app.call("create_matter", fmt::format(R"({{"new":{{"title":{},"client":{},)"
                                                          R"("governingLaw":"GB-EW","jurisdictions":["GB-EW"]}}}})",
                                                          json_string(title), json_string(client))))
        .text();
}

// A new matter, as create_matter, whose trusted folder is `folder`; its id.
inline std::string matter_with_folder(HeadlessProcess& app, const std::filesystem::path& folder, std::string_view title,
                                      std::string_view client) {
    const std::string matter = create_matter(app, title, client);
    const Reply trusted = app.call("trust_matter_directory", fmt::format(R"({{"matterId":"{}","path":{}}})", matter,
                                                                         json_string(folder.string())));
    EXPECT_TRUE(trusted.ok) << trusted.error;
    return matter;
}

// The file of the matter's folder attached and extracted; the document's id.
inline std::string attach_and_extract(HeadlessProcess& app, const std::string& matter, std::string_view source_path) {
    const std::string document =
        parse_ok(app.call("attach_document",
                          fmt::format(R"({{"matterId":"{}","sourcePath":{}}})", matter, json_string(source_path))))
            .text();
    EXPECT_EQ(app.call("extract_document", fmt::format(R"({{"documentId":"{}"}})", document)).json, "null");
    return document;
}

// The model calls the provider has had, the asking for its model list (whence a model's
// window) left aside.
inline std::vector<tavix::llm::testing::RecordedRequest> model_calls(const tavix::llm::testing::FakeProvider& fake) {
    auto requests = fake.requests();
    std::erase_if(requests, [](const auto& request) { return request.method != "POST"; });
    return requests;
}

// Waits until the provider has had `count` model calls; false if it never has within the guard.
inline bool wait_for_calls(const tavix::llm::testing::FakeProvider& fake, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + hang_guard;
    while (model_calls(fake).size() < count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline bool wait_for_a_call(const tavix::llm::testing::FakeProvider& fake) { return wait_for_calls(fake, 1); }

}  // namespace qlmr::testing
