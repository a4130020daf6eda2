#include "commands/ocr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "actors/command/messages.h"
#include "commands/base64.h"
#include "commands/documents.h"
#include "commands/matters.h"
#include "commands/settings.h"
#include "domain/common/records.h"
#include "domain/documents/transcript.h"
#include "domain/documents/document_events.h"
#include "domain/matters/matter_details.h"
#include "infra/repository/documents.h"
#include "jsonio/value.h"
#include "pdf_fixtures.h"
#include "pdf_scans.h"
#include "support/answers.h"
#include "support/backend.h"
#include "support/document_fixtures.h"
#include "support/scoped_env.h"
#include "stream_faults.h"
#include "tavix_llm_testing/fake_model_client.h"
#include "tavix_llm_testing/fake_provider.h"
#include "test_support/scratch_dir.h"
#include "zoret-sql/event_db.h"

namespace qlmr::commands {
namespace {

using testing::error_of;

namespace fs = std::filesystem;
using domain::Paragraph;
using tavix::llm::ModelRequest;
using tavix::llm::ToolError;
using tavix::llm::testing::FakeModelClient;
using tavix::protocol::ToolErrorKind;

// The id a command answered with.
[[nodiscard]] ids::Uuid answered_id(const Answer& answer) {
    if (!answer) {
        ADD_FAILURE() << answer.error();
        return {};
    }
    auto value = jsonio::parse(*answer);
    if (!value) {
        ADD_FAILURE() << *answer;
        return {};
    }
    auto id = ids::Uuid::parse_hyphenated(value->text());
    EXPECT_TRUE(id) << *answer;
    return id ? *id : ids::Uuid();
}

[[nodiscard]] Paragraph paragraph(std::uint32_t page, std::uint32_t index, std::string text) {
    return Paragraph{.page = page, .index = index, .clause_number = std::nullopt, .text = std::move(text)};
}

// The picture a page request carries, as base64; empty for any other request.
[[nodiscard]] std::string picture_of(const ModelRequest& request) {
    if (request.messages.size() != 2) return {};
    const auto* block = std::get_if<tavix::protocol::ContentBlock>(&request.messages[1].parts.at(0));
    const auto* image = block != nullptr ? std::get_if<tavix::protocol::ImageContent>(block) : nullptr;
    return image != nullptr ? image->data : std::string();
}

class OcrDocument : public ::testing::Test {
protected:
    [[nodiscard]] const AppState& state() const { return backend_.state(); }

    // A matter whose folder holds the file, attached and extracted.
    [[nodiscard]] ids::Uuid extracted(const std::string& name, const std::string& bytes) {
        const ids::Uuid id = attached(name, bytes);
        std::promise<Answer> answered;
        auto answer = answered.get_future();
        extract_document(state(), id, Completion([&](Answer a) { answered.set_value(std::move(a)); }));
        EXPECT_TRUE(answer.get());
        return id;
    }

    [[nodiscard]] ids::Uuid attached(const std::string& name, const std::string& bytes) {
        testing::write_bytes(folder_.path() / name, bytes);
        if (!matter_) {
            auto created = create_matter(
                state(),
                domain::matters::NewMatter{
                    "Warehouse lease", "Harbour Foods Ltd", domain::Jurisdiction::GbEw, {domain::Jurisdiction::GbEw}});
            matter_ = answered_id(created);
            testing::ask_ok<void>(state(), [&](actors::command::Reply<void> reply) -> actors::command::CommandMessage {
                return actors::command::message::TrustMatterDirectory{
                    .matter_id = *matter_, .path = folder_.path().string(), .reply = std::move(reply)};
            });
        }
        return answered_id(attach_document(state(), *matter_, name));
    }

    void route_reading_to(const std::string& provider, const std::string& model) {
        ASSERT_TRUE(set_role_selection(state(), domain::ModelRole::Reading,
                                       domain::settings::ProviderSelection{provider, model}));
    }

    [[nodiscard]] Answer ocr(const ids::Uuid& id, const std::shared_ptr<FakeModelClient>& client) {
        return ocr_document_with(
            state(), pool_, id,
            [client](const RequiredSelection&) -> std::expected<tavix::llm::SharedModelClient, std::string> {
                return client;
            });
    }

    [[nodiscard]] std::optional<domain::Extraction> extraction(const ids::Uuid& id) const {
        auto found = infra::repository::find_document(*state().read_pool, id);
        EXPECT_TRUE(found && *found);
        return found && *found ? (**found).extraction : std::nullopt;
    }

    [[nodiscard]] std::vector<Paragraph> ocr_paragraphs(const ids::Uuid& id) const {
        auto recorded = extraction(id);
        const auto* ocr = recorded ? std::get_if<domain::ExtractionOutcome::Ocr>(&recorded->outcome.value) : nullptr;
        EXPECT_NE(ocr, nullptr);
        return ocr != nullptr ? ocr->paragraphs : std::vector<Paragraph>{};
    }

    [[nodiscard]] std::size_t event_count(const ids::Uuid& id) const {
        auto rows = state().event_log->fetch_stream_rows(domain::documents::document_stream_id(id),
                                                         zoret::sql::VersionRange::all());
        EXPECT_TRUE(rows);
        return rows ? rows->size() : 0;
    }

    testing::ScopedEnv env_;
    testing::TestBackend backend_;
    test_support::ScratchDir folder_;
    runtime::BlockingPool pool_{16};
    std::optional<ids::Uuid> matter_;
};

[[nodiscard]] const domain::ExtractionOutcome::Ocr* ocr_of(const std::optional<domain::Extraction>& extraction) {
    return extraction ? std::get_if<domain::ExtractionOutcome::Ocr>(&extraction->outcome.value) : nullptr;
}

// A two-page bulletin read whole gave every paragraph page 1.
TEST_F(OcrDocument, AClientThatReadsPdfsGetsTheWholeFileInOneRequestAndEachParagraphItsPage) {
    const std::string scan = extraction::testing::scan_pdf({{"LEASE"}, {"page two"}, {"page three"}});
    const ids::Uuid id = extracted("Scanned lease.pdf", scan);
    route_reading_to("anthropic", "claude-opus-4-8");
    auto client = std::make_shared<FakeModelClient>(
        [](const ModelRequest&) -> std::expected<std::string, ToolError> {
            return "<<<PAGE 1>>>\n  LEASE AGREEMENT \r\n\n\t1. The landlord lets the premises.\n<<<PAGE 2>>>\n   \n"
                   "<<<PAGE 3>>>\nSigned";
        },
        true);

    ASSERT_EQ(error_of(ocr(id, client)), "<ok> null");

    const auto requests = client->requests();
    ASSERT_EQ(requests.size(), 1U);
    const ModelRequest expected{
        .label = "ocr-" + id.to_string(),
        .messages = {
            {tavix::llm::MessageRole::System,
             {tavix::llm::text_part(std::string(transcription_prompt) + "\n\n" + domain::page_marks_request(3))}},
            {tavix::llm::MessageRole::User,
             {tavix::protocol::EmbeddedResource{
                 .resource = tavix::protocol::BlobResourceContents{.uri = "Scanned lease.pdf",
                                                                   .mime_type = "application/pdf",
                                                                   .blob = to_base64(scan),
                                                                   .meta = {}},
                 .annotations = {},
                 .meta = {}}}},
        }};
    EXPECT_EQ(requests[0], expected);

    const auto recorded = extraction(id);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->page_count, 3U);  // the scan's, not the transcript's
    EXPECT_EQ(recorded->outcome,
              (domain::ExtractionOutcome{domain::ExtractionOutcome::Ocr{
                  .paragraphs = {paragraph(1, 0, "LEASE AGREEMENT"),
                                 paragraph(1, 1, "1. The landlord lets the premises."), paragraph(3, 2, "Signed")},
                  .engine = "anthropic/claude-opus-4-8",
                  .mean_confidence = std::nullopt}}));

    // Read once; a second run finds text.
    EXPECT_EQ(error_of(ocr(id, client)), "only a scan can be read — this document already has text");
}

TEST_F(OcrDocument, AWholeTranscriptWhosePagesCannotBeToldApartSaysSoInsteadOfNamingPageOne) {
    const ids::Uuid id = extracted("Bulletin.pdf", extraction::testing::scan_pdf({{"NEWS"}, {"more news"}}));
    route_reading_to("gemini", "gemini-reader");
    auto client = std::make_shared<FakeModelClient>(
        [](const ModelRequest&) -> std::expected<std::string, ToolError> { return "NEWS\n<<<PAGE 2>>>\nmore news"; },
        true);

    ASSERT_EQ(error_of(ocr(id, client)), "<ok> null");
    const auto recorded = extraction(id);
    const auto* ocr = ocr_of(recorded);
    ASSERT_NE(ocr, nullptr);
    EXPECT_EQ(ocr->paragraphs,
              (std::vector<Paragraph>{paragraph(0, 0, "NEWS"), paragraph(0, 1, "<<<PAGE 2>>>"),
                                      paragraph(0, 2, "more news")}));
    EXPECT_TRUE(ocr->pages_unknown);
    EXPECT_TRUE(ocr->missing_pages.empty());
    EXPECT_EQ(client->requests().size(), 1U);
}

// The pictures of `count` pages, each showing its number, and the replies that read them.
[[nodiscard]] std::pair<std::vector<std::string>, std::vector<std::string>> numbered_pages(int count) {
    std::pair<std::vector<std::string>, std::vector<std::string>> pages;
    for (int page = 1; page <= count; ++page) {
        pages.first.push_back(extraction::testing::text_jpeg({"page " + std::to_string(page)}));
        pages.second.push_back("Page " + std::to_string(page));
    }
    return pages;
}

// Answers each page from what its picture shows, failing the pages listed.
[[nodiscard]] std::shared_ptr<FakeModelClient> page_reader(const std::vector<std::string>& jpegs,
                                                           const std::vector<std::string>& replies,
                                                           std::map<std::size_t, std::string> failing = {}) {
    std::map<std::string, std::size_t> page_of;
    for (std::size_t i = 0; i < jpegs.size(); ++i) page_of.emplace(to_base64(jpegs[i]), i);
    return std::make_shared<FakeModelClient>(
        [page_of, replies, failing](const ModelRequest& request) -> std::expected<std::string, ToolError> {
            auto found = page_of.find(picture_of(request));
            if (found == page_of.end()) return std::unexpected(ToolError{ToolErrorKind::Other, "not a page picture"});
            if (auto failed = failing.find(found->second); failed != failing.end()) {
                return std::unexpected(ToolError{ToolErrorKind::Other, failed->second});
            }
            // Later pages answer first, so the order cannot come from the replies.
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * (page_of.size() - found->second)));
            return replies[found->second];
        },
        false);
}

TEST_F(OcrDocument, AClientThatCannotCarryPdfsReadsThePagePicturesInPageOrder) {
    const std::vector<std::string> jpegs = {extraction::testing::text_jpeg({"LEASE"}),
                                            extraction::testing::text_jpeg({"Rent"}),
                                            extraction::testing::text_jpeg({"Signed"})};
    const ids::Uuid id = extracted("Scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    route_reading_to("openai", "gpt-5-chat-latest");
    auto client = page_reader(jpegs, {"LEASE\nbetween the parties", "", "  Signed  \n\nWitness"});

    ASSERT_EQ(error_of(ocr(id, client)), "<ok> null");

    const auto requests = client->requests();  // the refused first attempt never left
    ASSERT_EQ(requests.size(), 3U);
    for (const auto& request : requests) {
        EXPECT_EQ(request.label, "ocr-" + id.to_string());
        ASSERT_EQ(request.messages.size(), 2U);
        EXPECT_EQ(request.messages[0],
                  (tavix::llm::RequestMessage{tavix::llm::MessageRole::System,
                                              {tavix::llm::text_part(std::string(transcription_prompt))}}));
        const auto* block = std::get_if<tavix::protocol::ContentBlock>(&request.messages[1].parts.at(0));
        ASSERT_NE(block, nullptr);
        const auto* image = std::get_if<tavix::protocol::ImageContent>(block);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->mime_type, "image/jpeg");
    }
    EXPECT_EQ(ocr_paragraphs(id),
              (std::vector<Paragraph>{paragraph(1, 0, "LEASE"), paragraph(1, 1, "between the parties"),
                                      paragraph(3, 2, "Signed"), paragraph(3, 3, "Witness")}));
    const auto recorded = extraction(id);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(std::get<domain::ExtractionOutcome::Ocr>(recorded->outcome.value).engine, "openai/gpt-5-chat-latest");
}

TEST_F(OcrDocument, AFailedPageIsLeftOutAndTheOthersNumberOn) {
    const std::vector<std::string> jpegs = {
        extraction::testing::text_jpeg({"one"}), extraction::testing::text_jpeg({"two"}),
        extraction::testing::text_jpeg({"three"}), extraction::testing::text_jpeg({"four"})};
    const ids::Uuid id = extracted("Scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    route_reading_to("fireworks", "kimi");
    auto client = page_reader(jpegs, {"One", "Two a\nTwo b", "Three", "Four"}, {{2, "fireworks: overloaded"}});

    ASSERT_EQ(error_of(ocr(id, client)), "<ok> null");
    EXPECT_EQ(ocr_paragraphs(id), (std::vector<Paragraph>{paragraph(1, 0, "One"), paragraph(2, 1, "Two a"),
                                                          paragraph(2, 2, "Two b"), paragraph(4, 3, "Four")}));
    const auto recorded = extraction(id);
    ASSERT_NE(ocr_of(recorded), nullptr);
    EXPECT_EQ(ocr_of(recorded)->missing_pages, std::vector<std::uint32_t>{3});
}

// A 45-page scan was stored with 40 pages of text and a 10-page one whose 9 page requests
// failed as a one-page transcript, each as if whole, and a retry was refused.
TEST_F(OcrDocument, PagesNotReadAreNamedAndTheNextRunReadsOnlyThem) {
    const auto [jpegs, replies] = numbered_pages(45);
    const ids::Uuid id = extracted("Long scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    route_reading_to("openai", "gpt-5-chat-latest");
    // Page 3 fails, page 5 is cut at the output limit and page 7 refused.
    auto first = page_reader(jpegs, replies, {{2, "openai: HTTP 503"}});
    std::map<std::string, tavix::llm::StopReason> stops = {
        {to_base64(jpegs[4]), tavix::llm::StopReason::MaxTokens}, {to_base64(jpegs[6]), tavix::llm::StopReason::Refusal}};
    first->set_stop([stops](const ModelRequest& request) {
        auto found = stops.find(picture_of(request));
        return found != stops.end() ? found->second : tavix::llm::StopReason::EndTurn;
    });

    ASSERT_EQ(error_of(ocr(id, first)), "<ok> null");
    EXPECT_EQ(first->requests().size(), 40U);
    auto recorded = extraction(id);
    ASSERT_NE(ocr_of(recorded), nullptr);
    EXPECT_EQ(ocr_of(recorded)->missing_pages, (std::vector<std::uint32_t>{3, 5, 7, 41, 42, 43, 44, 45}));
    EXPECT_FALSE(ocr_of(recorded)->pages_unknown);
    EXPECT_EQ(ocr_of(recorded)->paragraphs.size(), 37U);
    EXPECT_EQ(ocr_of(recorded)->paragraphs[2], paragraph(4, 2, "Page 4"));
    EXPECT_EQ(recorded->page_count, 45U);

    auto second = page_reader(jpegs, replies);
    ASSERT_EQ(error_of(ocr(id, second)), "<ok> null");
    std::vector<std::string> asked;
    for (const auto& request : second->requests()) asked.push_back(picture_of(request));
    std::vector<std::string> missing;
    for (const std::size_t page : {3U, 5U, 7U, 41U, 42U, 43U, 44U, 45U}) missing.push_back(to_base64(jpegs[page - 1]));
    std::sort(asked.begin(), asked.end());
    std::sort(missing.begin(), missing.end());
    EXPECT_EQ(asked, missing);
    recorded = extraction(id);
    ASSERT_NE(ocr_of(recorded), nullptr);
    EXPECT_TRUE(ocr_of(recorded)->missing_pages.empty());
    const auto& paragraphs = ocr_of(recorded)->paragraphs;
    ASSERT_EQ(paragraphs.size(), 45U);
    for (std::uint32_t i = 0; i < 45; ++i) EXPECT_EQ(paragraphs[i], paragraph(i + 1, i, "Page " + std::to_string(i + 1)));

    EXPECT_EQ(error_of(ocr(id, second)), "only a scan can be read — this document already has text");
}

TEST_F(OcrDocument, AScanWhosePageRequestsAllFailRecordsNothingAndFailsWithTheFirstError) {
    const std::vector<std::string> jpegs = {extraction::testing::text_jpeg({"one"}),
                                            extraction::testing::text_jpeg({"two"})};
    const ids::Uuid id = extracted("Scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    route_reading_to("openai", "gpt-5-chat-latest");
    const std::size_t events = event_count(id);
    auto client = page_reader(jpegs, {"One", "Two"}, {{0, "openai: HTTP 503"}, {1, "openai: HTTP 500"}});

    EXPECT_EQ(error_of(ocr(id, client)), "openai: HTTP 503");
    EXPECT_EQ(client->requests().size(), 2U);
    EXPECT_EQ(event_count(id), events);
    const auto kept = extraction(id);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(std::holds_alternative<domain::ExtractionOutcome::NoTextLayer>(kept->outcome.value));
}

TEST_F(OcrDocument, AWholeTranscriptCutAtTheOutputLimitIsReadAgainPageByPage) {
    const std::vector<std::string> jpegs = {extraction::testing::text_jpeg({"one"}),
                                            extraction::testing::text_jpeg({"two"})};
    const ids::Uuid id = extracted("Scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    route_reading_to("anthropic", "claude-reader");
    auto client = std::make_shared<FakeModelClient>(
        [&jpegs](const ModelRequest& request) -> std::expected<std::string, ToolError> {
            const std::string picture = picture_of(request);
            if (picture == to_base64(jpegs[0])) return "One";
            if (picture == to_base64(jpegs[1])) return "Two";
            return "<<<PAGE 1>>>\nOne\n<<<PAGE 2>>>\nTw";
        },
        true);
    client->set_stop([](const ModelRequest& request) {
        return picture_of(request).empty() ? tavix::llm::StopReason::MaxTokens : tavix::llm::StopReason::EndTurn;
    });

    ASSERT_EQ(error_of(ocr(id, client)), "<ok> null");
    EXPECT_EQ(client->requests().size(), 3U);
    EXPECT_EQ(ocr_paragraphs(id), (std::vector<Paragraph>{paragraph(1, 0, "One"), paragraph(2, 1, "Two")}));
}

TEST_F(OcrDocument, AWholeTranscriptRefusedOrCutWithNoPageToReadAloneFailsAndRecordsNothing) {
    struct Case {
        const char* name;
        std::string pdf;
        tavix::llm::StopReason stop;
        std::string_view message;
    };
    for (const auto& [name, pdf, stop, message] : std::vector<Case>{
             {"refused", extraction::testing::scan_pdf({{"LEASE"}}), tavix::llm::StopReason::Refusal,
              "the model declined to answer"},
             {"cut, pictures no JPEG", extraction::testing::image_and_blank_pdf(), tavix::llm::StopReason::MaxTokens,
              "the answer was cut off at the model's output limit"},
         }) {
        SCOPED_TRACE(name);
        const ids::Uuid id = extracted(std::string(name) + ".pdf", pdf);
        route_reading_to("anthropic", "claude-reader");
        const std::size_t events = event_count(id);
        auto client = std::make_shared<FakeModelClient>(
            [](const ModelRequest&) -> std::expected<std::string, ToolError> { return "LEASE"; }, true);
        client->set_stop([stop](const ModelRequest&) { return stop; });
        EXPECT_EQ(error_of(ocr(id, client)), message);
        EXPECT_EQ(event_count(id), events);
    }
}

TEST_F(OcrDocument, AStreamCutOrStalledAnywhereFailsTheReadAndRecordsNothing) {
    tavix::llm::testing::FakeProvider fake;
    const ids::Uuid id = extracted("Scan.pdf", extraction::testing::scan_pdf({{"LEASE"}}));
    route_reading_to("anthropic", "claude-reader");
    const std::size_t events = event_count(id);
    const auto answer = testing::anthropic_answer({"LEASE AGREEMENT\n", "Rent \u00a3100 \u2014 monthly."});
    const std::uint32_t seed = testing::fault_seed();
    const ReadingClient client_for =
        [&fake](const RequiredSelection&) -> std::expected<tavix::llm::SharedModelClient, std::string> {
        return testing::impatient_client(fake.base_url() + "/v1");
    };
    for (const auto& fault : testing::stream_faults(answer, seed, 3)) {
        SCOPED_TRACE(fault.name);
        fake.script("POST", "/v1/messages", {fault.response});
        const Answer read = ocr_document_with(state(), pool_, id, client_for);
        ASSERT_FALSE(read);
        EXPECT_FALSE(read.error().empty());
        EXPECT_EQ(event_count(id), events);
        const auto kept = extraction(id);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(std::holds_alternative<domain::ExtractionOutcome::NoTextLayer>(kept->outcome.value));
    }

    fake.script("POST", "/v1/messages", {tavix::llm::testing::FakeProvider::sse(answer)});
    ASSERT_EQ(error_of(ocr_document_with(state(), pool_, id, client_for)), "<ok> null");
    EXPECT_EQ(ocr_paragraphs(id), (std::vector<Paragraph>{paragraph(1, 0, "LEASE AGREEMENT"),
                                                          paragraph(1, 1, "Rent \u00a3100 \u2014 monthly.")}));
}

TEST_F(OcrDocument, AtMostFourPageRequestsRunAtOnce) {
    const auto [jpegs, replies] = numbered_pages(10);
    const ids::Uuid id = extracted("Long scan.pdf", extraction::testing::jpeg_pages_pdf(jpegs));
    route_reading_to("openai", "gpt-5-chat-latest");
    auto client = page_reader(jpegs, replies);
    client->hold_until_at_once(2);

    ASSERT_EQ(error_of(ocr(id, client)), "<ok> null");
    EXPECT_LE(client->most_at_once(), 4);
    EXPECT_GE(client->most_at_once(), 2);
    const auto paragraphs = ocr_paragraphs(id);
    ASSERT_EQ(paragraphs.size(), 10U);
    for (std::uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(paragraphs[i], paragraph(i + 1, i, "Page " + std::to_string(i + 1)));
}

TEST_F(OcrDocument, RefusalsLeaveTheDocumentAsItWas) {
    const ids::Uuid scan = extracted("Scan.pdf", extraction::testing::scan_pdf({{"LEASE"}}));
    const ids::Uuid text = extracted("Lease.pdf", testing::make_text_pdf({{"1. Definitions"}}));
    const ids::Uuid flate_pictures = extracted("Photo.pdf", extraction::testing::image_and_blank_pdf());
    const ids::Uuid never_extracted = attached("Later.pdf", extraction::testing::scan_pdf({{"LATER"}}));
    const ids::Uuid unknown = ids::Uuid::new_v4();
    const auto answers = [](std::expected<std::string, ToolError> reply) {
        return std::make_shared<FakeModelClient>([reply](const ModelRequest&) { return reply; }, false);
    };
    const auto reads = answers("text");
    const auto times_out = std::make_shared<FakeModelClient>(
        [](const ModelRequest&) -> std::expected<std::string, ToolError> {
            return std::unexpected(ToolError{ToolErrorKind::Timeout, "the provider did not answer in time"});
        },
        true);

    // No model for the job yet.
    EXPECT_EQ(error_of(ocr(scan, reads)),
              "No model is set for reading scanned documents. Open Settings → Model access and route this job to a "
              "provider and model.");
    route_reading_to("anthropic", "claude-opus-4-8");

    EXPECT_EQ(error_of(ocr(unknown, reads)), "document not found: " + unknown.to_string());
    EXPECT_EQ(error_of(ocr(text, reads)), "only a scan can be read — this document already has text");
    EXPECT_EQ(error_of(ocr(never_extracted, reads)), "only a scan can be read — this document already has text");
    EXPECT_EQ(error_of(ocr(scan, times_out)), "timeout: the provider did not answer in time");
    EXPECT_EQ(error_of(ocr(flate_pictures, reads)), "no page of this scan holds a picture the model can read");
    EXPECT_EQ(error_of(ocr_document_with(
                  state(), pool_, scan,
                  [](const RequiredSelection&) -> std::expected<tavix::llm::SharedModelClient, std::string> {
                      return std::unexpected(std::string("No API key for anthropic."));
                  })),
              "No API key for anthropic.");

    // The file replaced by another of a different size, then gone.
    testing::write_bytes(folder_.path() / "Scan.pdf", "%PDF-1.4 replaced");
    EXPECT_TRUE(error_of(ocr(scan, reads)).starts_with("the file has changed since it was attached"));
    fs::remove(folder_.path() / "Scan.pdf");
    EXPECT_EQ(error_of(ocr(scan, reads)), "the file is no longer in the folder");

    for (const auto& id : {scan, flate_pictures}) {
        const auto kept = extraction(id);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(std::holds_alternative<domain::ExtractionOutcome::NoTextLayer>(kept->outcome.value));
    }
}

}  // namespace
}  // namespace qlmr::commands
