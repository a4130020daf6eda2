#include "logging/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/redact.h"

namespace qlmr::logging {
namespace {

TEST(Format, OneLineWithMicrosecondTimestampRightAlignedLevelAndFields) {
    const datetime::Instant at = datetime::Instant::from_civil(2026, 3, 7, 9, 5, 3, 120'000'999);
    const std::vector<Field> fields{{"events_applied", "12"}, {"error", "disk full"}};
    EXPECT_EQ(format_line(at, Level::Info, format_body("qlmr_lib", "rebuilt", fields), false),
              "2026-03-07T09:05:03.120000Z   INFO qlmr_lib: rebuilt events_applied=12 error=disk full\n");
    EXPECT_EQ(format_timestamp(datetime::Instant::from_civil(2026, 3, 7, 0, 0, 0)), "2026-03-07T00:00:00.000000Z");
    for (const auto& [level, label] :
         std::initializer_list<std::pair<Level, std::string_view>>{{Level::Error, "ERROR"},
                                                                   {Level::Warn, " WARN"},
                                                                   {Level::Info, " INFO"},
                                                                   {Level::Debug, "DEBUG"},
                                                                   {Level::Trace, "TRACE"}}) {
        EXPECT_EQ(level_label(level), label);
    }
}

TEST(Format, ColourWrapsOnlyTheLevel) {
    const datetime::Instant at = datetime::Instant::from_civil(2026, 3, 7, 9, 5, 3);
    EXPECT_EQ(format_line(at, Level::Error, "t: m", true), "2026-03-07T09:05:03.000000Z  \x1b[31mERROR\x1b[0m t: m\n");
    EXPECT_EQ(format_line(at, Level::Error, "t: m", false).find('\x1b'), std::string::npos);
}

TEST(Redactor, SecretsAndCredentialValuesBecomeRedacted) {
    Redactor redactor;
    redactor.add_secret("sk-ant-api03-SECRETSECRET");
    redactor.add_secret("sk-ant-api03-SECRETSECRET-LONGER");  // longer one wins where both match
    redactor.add_secret("ghp_connectortoken123");
    redactor.add_secret("short");  // below the minimum length: ignored
    redactor.add_secret("sk-proj-Qx7Zp2Lm9Vb4Nc1K");
    struct Case {
        std::string_view text;
        std::string_view redacted;
    };
    for (const auto& [text, redacted] : std::initializer_list<Case>{
             {"key sk-ant-api03-SECRETSECRET used", "key <redacted> used"},
             {"k=sk-ant-api03-SECRETSECRET-LONGER.", "k=<redacted>."},
             {"a ghp_connectortoken123 b ghp_connectortoken123", "a <redacted> b <redacted>"},
             {"short words stay", "short words stay"},
             // A provider quoting part of a key: any run of eight or more of its characters.
             {"Incorrect API key provided: sk-proj-****2Lm9Vb4Nc1K.",
              "Incorrect API key provided: <redacted>****<redacted>."},
             {"key ending ****Vb4Nc1K: seven are kept", "key ending ****Vb4Nc1K: seven are kept"},
             {"two runs Qx7Zp2Lm and 9Vb4Nc1K", "two runs <redacted> and <redacted>"},
             {"a run ghp_connectortoken1 cut short", "a run <redacted> cut short"},
             // Cut into pieces of seven by line ends, blanks or punctuation, or written otherwise.
             {"key sk-proj\n-Qx7Zp2\nLm9Vb4N\nc1K end", "key <redacted> end"},
             {"parts Qx7-Zp2.Lm9 | Vb4:Nc1K.", "parts <redacted>."},
             {"{\"k\":\"sk-proj-Qx7\\nZp2Lm9\"}", "{\"k\":\"<redacted>\"}"},
             {"seven across a line end: Vb4N\nc1K", "seven across a line end: Vb4N\nc1K"},
             {"too far apart Qx7Z         p2Lm", "too far apart Qx7Z         p2Lm"},
             {"q=%51%78%37%5A%70%32%4C%6D%39 end", "q=<redacted> end"},
             {"k=sk%2Dproj%2DQx7Zp2Lm9Vb4Nc1K", "k=<redacted>"},
             {"SHOUTED SK-PROJ-QX7ZP2LM9VB4NC1K", "SHOUTED <redacted>"},
             {"b64 c2stcHJvai1ReDdacDJMbTlWYjROYzFL", "b64 <redacted>"},
             {"creds dXNlcjpzay1wcm9qLVF4N1pwMkxtOVZiNE5jMUs= sent", "creds dXNlcjpz<redacted>MUs= sent"},
             {"wrapped YWJzay1wcm9qLVF4N1pw\nMkxtOVZiNE5jMUt0YWls", "wrapped YWJz<redacted>MUt0YWls"},
             {"Authorization: Bearer abc.def", "Authorization: <redacted>"},
             {"headers: authorization=Basic dXNlcjpw next line\nkept", "headers: authorization=<redacted>\nkept"},
             {R"({"Authorization":"Bearer abc","accept":"json"})", R"({"Authorization":"<redacted>","accept":"json"})"},
             {"Proxy-Authorization: Basic Zm9v", "Proxy-Authorization: <redacted>"},
             {"X-Api-Key: k-123", "X-Api-Key: <redacted>"},
             {"x-goog-api-key=AIzaXYZ", "x-goog-api-key=<redacted>"},
             {"api_key = abc123", "api_key = <redacted>"},
             {"APIKEY:zzz", "APIKEY:<redacted>"},
             {"sent with bearer tok_987 to host", "sent with bearer <redacted> to host"},
             {"'Bearer tok_987'", "'Bearer <redacted>'"},
             {"authorization failed for the user", "authorization failed for the user"},
             {"the api key is missing", "the api key is missing"},
             {"forbearer x", "forbearer x"},
             {"Bearer", "Bearer"},
         }) {
        std::string line(text);
        redactor.redact(line);
        EXPECT_EQ(line, redacted) << text;
    }
}

}  // namespace
}  // namespace qlmr::logging
