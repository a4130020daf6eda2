/*
 * Exercises the way from a provider's model endpoint to a list of ListedModel: building the
 * request, sending one GET, following pages, and parsing the JSON. The parser tests run on literal
 * bodies. The others script answers on a FakeProvider, make the call against its base_url, and
 * then read back the requests it recorded, so scripting has to come before the call.
 * get_model_pages returns one JSON document for the whole list, which goes to the same parser that
 * reads a single page.
 */
#include "tavix-llm/models.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tavix_llm_testing/fake_provider.h"

namespace tavix::llm {
namespace {

using testing::FakeProvider;

// Order and duplicates are kept, so comparing the result also shows a model listed twice or out of
// place.
std::vector<std::string> ids_of(const std::vector<ListedModel>& models) {
    std::vector<std::string> ids;
    for (const ListedModel& m : models) ids.push_back(m.id);
    return ids;
}

// A familiar prefix is not enough: "gpt-4o" stays while "gpt-4o-audio-preview" and
// "gpt-4o-transcribe" go. "GPT-4" goes too, as case counts. An id that is a number, or no id at
// all, drops that entry and not the whole list.
TEST(ModelListTest, OpenAiKeepsOnlyChatModels) {
    const Json body = Json::parse(R"({"data":[
        {"id":"gpt-4o"},{"id":"gpt-4o-audio-preview"},{"id":"gpt-4o-realtime-preview"},{"id":"o3-mini"},
        {"id":"o4-mini"},{"id":"o1"},{"id":"chatgpt-4o-latest"},{"id":"text-embedding-3-small"},
        {"id":"gpt-image-1"},{"id":"dall-e-3"},{"id":"whisper-1"},{"id":"tts-1"},{"id":"omni-moderation-latest"},
        {"id":"gpt-4o-transcribe"},{"id":"GPT-4"},{"id":42},{"name":"no id"}]})");
    const auto models = parse_openai_models(body);
    EXPECT_EQ(ids_of(models), (std::vector<std::string>{"gpt-4o", "o3-mini", "o4-mini", "o1", "chatgpt-4o-latest"}));
    for (const ListedModel& m : models) {
        EXPECT_EQ(m.embedding, false);
        EXPECT_FALSE(m.display_name.has_value());
    }
}

// A field that is absent or has the wrong type leaves its member unset; only a missing id or an
// unfit model drops the entry.
TEST(ModelListTest, EachParserTakesItsFields) {
    // As the live list gives them: "generateContent" and "countTokens", never "streamGenerateContent".
    const auto gemini = parse_gemini_models(Json::parse(R"({"models":[
        {"name":"models/gemini-2.5-flash","version":"001","displayName":"Gemini 2.5 Flash",
         "description":"Stable version of Gemini 2.5 Flash","inputTokenLimit":1048576,"outputTokenLimit":65536,
         "supportedGenerationMethods":["generateContent","countTokens","createCachedContent","batchGenerateContent"],
         "temperature":1,"topP":0.95,"topK":64,"maxTemperature":2,"thinking":true},
        {"name":"models/gemini-embedding-001","displayName":"Gemini Embedding 001","inputTokenLimit":2048,
         "supportedGenerationMethods":["embedContent","countTextTokens","countTokens"]},
        {"name":"models/imagen-4.0-generate-001","supportedGenerationMethods":["predict"]},
        {"name":"models/no-methods"},
        {"name":"tuned","inputTokenLimit":-1,"supportedGenerationMethods":["streamGenerateContent"]}],
        "nextPageToken":"Chxtb2RlbHMvZ2VtaW5pLTIuNS1mbGFzaA=="})"));
    // The "models/" prefix is cut where present, and "tuned" has none to cut. Either
    // generateContent or streamGenerateContent keeps a model; countTokens alone does not, so the
    // embedding model goes, as do those with only "predict" or no methods. The limit of -1 becomes
    // unset instead of wrapping to a huge number.
    EXPECT_EQ(gemini, (std::vector<ListedModel>{
                          {"gemini-2.5-flash", "Gemini 2.5 Flash", 1048576, std::nullopt, std::nullopt, false},
                          {"tuned", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
                      }));

    const auto anthropic = parse_anthropic_models(Json::parse(
        R"({"data":[{"id":"claude-x","display_name":"Claude X"},{"id":"claude-y"},{"display_name":"no id"}]})"));
    // A missing display_name leaves the model in the list with no name, whereas a missing id
    // removes it, since there would be nothing to request it by.
    EXPECT_EQ(anthropic, (std::vector<ListedModel>{
                             {"claude-x", "Claude X", std::nullopt, std::nullopt, std::nullopt, false},
                             {"claude-y", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
                         }));

    const auto fireworks = parse_fireworks_models(Json::parse(R"({"data":[
        {"id":"accounts/f/models/a","context_length":131072,"supports_tools":true,"supports_image_input":false},
        {"id":"accounts/f/models/e","kind":"EMBEDDING_MODEL","supports_tools":"yes","context_length":5000000000},
        {"id":"accounts/f/models/b","kind":"HF_BASE_MODEL"}]})"));
    // Unset and false differ: model a states false for images and keeps it, while b states
    // nothing. For e, "yes" is no boolean and 5000000000 does not fit in 32 bits, so both come out
    // unset rather than guessed or cut down. Embedding models stay in this list, marked by the
    // last field; another kind, or none, gives false.
    EXPECT_EQ(fireworks, (std::vector<ListedModel>{
                             {"accounts/f/models/a", std::nullopt, 131072, true, false, false},
                             {"accounts/f/models/e", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
                             {"accounts/f/models/b", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
                         }));
}

// The bodies cover an object without the list, a list of the wrong type, and a top level that is
// no object. Looking up a key in a constant Json array or null throws, so a parser has to check
// the shape first.
TEST(ModelListTest, AMissingOrMisshapenListIsEmpty) {
    for (const char* text : {R"({})", R"({"data":{}})", R"({"models":"x"})", R"([])", R"(null)"}) {
        const Json body = Json::parse(text);
        EXPECT_TRUE(parse_openai_models(body).empty()) << text;
        EXPECT_TRUE(parse_anthropic_models(body).empty()) << text;
        EXPECT_TRUE(parse_fireworks_models(body).empty()) << text;
        EXPECT_TRUE(parse_gemini_models(body).empty()) << text;
    }
}

// Checks the request twice, as built and as it arrived at the server, so a header or query lost in
// sending would show.
TEST(ModelListTest, EachProviderSendsItsKeyHeader) {
    struct Case {
        std::string provider;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string query;  // the largest page where the list comes in pages
    };
    for (const auto& [provider, headers, query] : std::initializer_list<Case>{
             {"openai", {{"Authorization", "Bearer k-1"}}, ""},
             {"fireworks", {{"Authorization", "Bearer k-1"}}, ""},
             {"anthropic", {{"x-api-key", "k-1"}, {"anthropic-version", "2023-06-01"}}, "limit=1000"},
             {"gemini", {{"x-goog-api-key", "k-1"}}, "pageSize=1000"},
         }) {
        FakeProvider fake;
        // The body only has to be JSON: get_model_list hands it back unparsed, so the same answer
        // serves Gemini, whose own lists use "models".
        fake.script("GET", "/v1/models", {FakeProvider::json(200, R"({"data":[]})")});
        auto request = model_list_request(provider, fake.base_url() + "/v1", "k-1");
        ASSERT_TRUE(request.has_value()) << provider;
        EXPECT_EQ(request->url, fake.base_url() + "/v1/models" + (query.empty() ? "" : "?" + query));
        ASSERT_TRUE(get_model_list(*request, provider).has_value()) << provider;
        // Stops the test here if nothing arrived, because the next line reads the first request.
        ASSERT_EQ(fake.requests().size(), 1u) << provider;
        const auto sent = fake.requests()[0];
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.query, query) << provider;
        for (const auto& [name, value] : headers) EXPECT_EQ(sent.header(name), value) << provider << " " << name;
    }
    // An unknown provider name gives no request at all, so callers must test the result before
    // using it.
    EXPECT_FALSE(model_list_request("mistral", "https://x", "k").has_value());
}

// Separates the failures a user would treat differently: the server refused, the server answered
// with something that is no JSON, or nothing was sent. Each path has its own scripted answer, so
// one server serves all the cases.
TEST(ModelListTest, TheAnswerSaysWhetherItWasSentRefusedOrUnreadable) {
    FakeProvider fake;
    fake.script("GET", "/ok/models", {FakeProvider::json(200, R"({"data":[{"id":"gpt-4o"}]})")});
    fake.script("GET", "/refused/models", {FakeProvider::json(401, R"({"error":{"message":"invalid x-api-key"}})")});
    fake.script("GET", "/busy/models", {FakeProvider::status(503)});
    // The server repeats the very key that the loop below sends, which is what lets the "/quoted"
    // row check that the key is replaced in the error text.
    fake.script("GET", "/quoted/models",
                {FakeProvider::json(401, R"({"error":{"message":"Incorrect API key provided: sk-live-0123456789"}})")});
    fake.script("GET", "/html/models", {FakeProvider::raw(200, "text/html", "<html></html>")});

    auto ok = get_model_list(*model_list_request("openai", fake.base_url() + "/ok", "k"), "openai");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ids_of(parse_openai_models(*ok)), std::vector<std::string>{"gpt-4o"});

    struct Case {
        std::string path;
        ModelListFailure failure;
        // The HTTP status as received; the HTML page keeps its 200, because there the exchange
        // succeeded and only the body was unusable.
        long status;
        std::string text;
    };
    // The error text takes the server's message where the body has one and falls back to the
    // status where it does not, as in "HTTP 503", with the provider's name in front. The text for
    // a body that is no JSON carries no such prefix.
    for (const auto& [path, failure, status, text] : std::initializer_list<Case>{
             {"/refused", ModelListFailure::Refused, 401, "anthropic: invalid x-api-key"},
             {"/busy", ModelListFailure::Refused, 503, "anthropic: HTTP 503"},  // one attempt, no retry
             {"/html", ModelListFailure::NotJson, 200, std::string(model_list_not_json_text)},
             {"/quoted", ModelListFailure::Refused, 401, "anthropic: Incorrect API key provided: [key withheld]"},
         }) {
        auto answer =
            get_model_list(*model_list_request("anthropic", fake.base_url() + path, "sk-live-0123456789"), "anthropic");
        ASSERT_FALSE(answer.has_value()) << path;
        EXPECT_EQ(answer.error().failure, failure) << path;
        EXPECT_EQ(answer.error().status, status) << path;
        EXPECT_EQ(answer.error().error.text, text) << path;
    }
    // One request for "/ok" and one for each of the four rows; a retry of the 503 would raise the
    // count.
    EXPECT_EQ(fake.requests().size(), 5u);

    // This call ends as NotSent rather than Refused, so the caller knows that no server's answer
    // lies behind the failure.
    auto unsent = get_model_list(*model_list_request("openai", "http://example.com/v1", "k"), "openai");
    ASSERT_FALSE(unsent.has_value());
    EXPECT_EQ(unsent.error().failure, ModelListFailure::NotSent);
}

// One entry for each request, empty where it had no query, so the result shows both how many pages
// were asked for and with which cursor.
std::vector<std::string> queries_of(const FakeProvider& fake) {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.query);
    return out;
}

// The first request carries only the page size; each later one adds the cursor taken from the
// answer before it.
TEST(ModelListPagesTest, EveryPageIsReadByTheProvidersCursor) {
    struct Case {
        std::string provider;
        std::vector<std::string> pages;
        std::vector<std::string> queries;
        std::vector<std::string> ids;
    };
    // Gemini's nextPageToken goes back as pageToken, percent-encoded: "/+=" becomes "%2F%2B%3D",
    // since a bare "+" or "=" could be read differently in a query. An empty token ends the list.
    // Anthropic's last_id goes back as after_id, but only while has_more is true: the second page
    // still has a last_id, and no third request follows.
    for (
        const auto& c : std::initializer_list<Case>{
            {"gemini",
             {R"({"models":[{"name":"models/gemini-2.5-pro","supportedGenerationMethods":["generateContent","countTokens"]}],
                  "nextPageToken":"Ch5tb2RlbHM/+="})",
              R"({"models":[{"name":"models/gemini-2.5-flash","supportedGenerationMethods":["generateContent","countTokens"]}],
                  "nextPageToken":""})"},
             {"pageSize=1000", "pageSize=1000&pageToken=Ch5tb2RlbHM%2F%2B%3D"},
             {"gemini-2.5-pro", "gemini-2.5-flash"}},
            {"anthropic",
             {R"({"data":[{"type":"model","id":"claude-opus-4-1","display_name":"Claude Opus 4.1","created_at":"2025-08-05T00:00:00Z"}],
                  "has_more":true,"first_id":"claude-opus-4-1","last_id":"claude-opus-4-1"})",
              R"({"data":[{"type":"model","id":"claude-sonnet-4","display_name":"Claude Sonnet 4","created_at":"2025-05-22T00:00:00Z"}],
                  "has_more":false,"first_id":"claude-sonnet-4","last_id":"claude-sonnet-4"})"},
             {"limit=1000", "limit=1000&after_id=claude-opus-4-1"},
             {"claude-opus-4-1", "claude-sonnet-4"}},
        }) {
        // A new server for each case, so the recorded queries start from none.
        FakeProvider fake;
        std::vector<testing::ScriptedResponse> answers;
        for (const auto& page : c.pages) answers.push_back(FakeProvider::json(200, page));
        fake.script("GET", "/v1/models", answers);
        auto whole = get_model_pages(c.provider, fake.base_url() + "/v1", "k-1");
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a result that holds a value.
        ASSERT_TRUE(whole.has_value()) << c.provider << ": " << whole.error().error.text;
        EXPECT_EQ(queries_of(fake), c.queries) << c.provider;
        // The entries of both pages sit in one document under the provider's own key, in page
        // order, which is why the single-page parser can read them.
        const auto models = c.provider == "gemini" ? parse_gemini_models(*whole) : parse_anthropic_models(*whole);
        EXPECT_EQ(ids_of(models), c.ids) << c.provider;
        // The key header has to go out with every page, not just the first.
        for (const auto& r : fake.requests()) EXPECT_TRUE(r.header("x-goog-api-key") || r.header("x-api-key"));
    }
}

// A server's cursor may not move, come round again or never end; each model is still listed
// once, and reading ends.
TEST(ModelListPagesTest, PagingEndsWhereTheCursorStopsMovingOrAtTheBound) {
    // has_more is fixed to true, so the provider never ends the list itself and reading can stop
    // only at a repeated cursor or at the page bound.
    const auto anthropic_page = [](int model, const std::string& cursor) {
        return "{\"data\":[{\"id\":\"claude-" + std::to_string(model) + "\"}],\"has_more\":true,\"last_id\":\"" +
               cursor + "\"}";
    };
    // The counterpart for Gemini: the tokens passed in below are never empty, so again no page
    // says that it is the last.
    const auto gemini_page = [](int model, const std::string& token) {
        return "{\"models\":[{\"name\":\"models/gemini-" + std::to_string(model) +
               "\",\"supportedGenerationMethods\":[\"generateContent\"]}],\"nextPageToken\":\"" + token + "\"}";
    };
    std::vector<std::string> endless;
    std::vector<std::string> endless_ids;
    // Every page has a new cursor, so the bound alone can end the reading. Five pages more than
    // the bound are scripted, so reading too far would show as extra requests and extra ids; only
    // the ids within the bound are expected.
    for (std::size_t i = 0; i < model_list_page_limit + 5; ++i) {
        endless.push_back(anthropic_page(static_cast<int>(i), "c" + std::to_string(i)));
        if (i < model_list_page_limit) endless_ids.push_back("claude-" + std::to_string(i));
    }
    struct Case {
        std::string name;
        std::string provider;
        std::vector<std::string> pages;  // the last one answers every later request
        std::size_t requests;
        std::vector<std::string> ids;
    };
    // In the first row, request one gives the cursor "claude-1" and request two gives it again, so
    // reading ends after two with the model listed once. In the Gemini row the tokens run A, B, A:
    // the third page repeats a token that is not the latest one, so comparing with the previous
    // cursor alone would not stop there.
    const std::vector<Case> cases{
        {"has_more with a last_id that stays", "anthropic", {anthropic_page(1, "claude-1")}, 2, {"claude-1"}},
        {"the same page handed out again",
         "anthropic",
         {anthropic_page(1, "claude-1"), anthropic_page(2, "claude-2"), anthropic_page(2, "claude-2")},
         3,
         {"claude-1", "claude-2"}},
        {"a token that comes round again",
         "gemini",
         {gemini_page(1, "A"), gemini_page(2, "B"), gemini_page(1, "A")},
         3,
         {"gemini-1", "gemini-2"}},
        {"a cursor that moves without end", "anthropic", endless, model_list_page_limit, endless_ids},
    };
    for (const auto& c : cases) {
        FakeProvider fake;
        std::vector<testing::ScriptedResponse> answers;
        for (const auto& page : c.pages) answers.push_back(FakeProvider::json(200, page));
        fake.script("GET", "/v1/models", answers);
        auto whole = get_model_pages(c.provider, fake.base_url() + "/v1", "k");
        // Running into a repeated cursor or the page bound still counts as success, and what was
        // gathered so far is returned.
        ASSERT_TRUE(whole.has_value()) << c.name;
        EXPECT_EQ(fake.requests().size(), c.requests) << c.name;
        const auto models = c.provider == "gemini" ? parse_gemini_models(*whole) : parse_anthropic_models(*whole);
        EXPECT_EQ(ids_of(models), c.ids) << c.name;
    }
}

// Unlike the page bound, which keeps what was read, too many entries or a failed later page gives
// an error and no partial list.
TEST(ModelListPagesTest, ListsAreBoundedAndALaterPagesFailureFailsTheList) {
    FakeProvider fake;

    std::string crowded = R"({"data":[)";
    // The loop runs up to and including the limit, which makes one entry too many. All of them
    // share one id, so the bound must count entries as they arrive and not distinct models.
    for (std::size_t i = 0; i <= model_list_entry_limit; ++i)
        crowded += (i == 0 ? "" : ",") + std::string(R"({"id":"m"})");
    crowded += "]}";
    fake.script("GET", "/crowded/models", {FakeProvider::json(200, crowded)});
    auto too_long = get_model_pages("openai", fake.base_url() + "/crowded", "k");
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().failure, ModelListFailure::TooLong);
    EXPECT_EQ(too_long.error().error.text, model_list_too_long_text);

    // The first page succeeds and points to a second, which answers 503. The failure and status
    // checked below are those of the second page; the good first page does not hide them.
    fake.script("GET", "/broken/models",
                {FakeProvider::json(200, R"({"models":[],"nextPageToken":"p2"})"), FakeProvider::status(503)});
    auto broken = get_model_pages("gemini", fake.base_url() + "/broken", "k");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().failure, ModelListFailure::Refused);
    EXPECT_EQ(broken.error().status, 503);
}

}  // namespace
}  // namespace tavix::llm
