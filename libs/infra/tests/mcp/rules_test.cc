/*
 * Pins the rules a connector must pass before it is used: which addresses are accepted, which
 * header names may carry a token, which bytes a token may hold, and how a failure reads to the
 * user. The checks are called directly, with no server or network. The first three tests are
 * tables or lists run through one loop, comparing exact refusal texts, so a change of wording in
 * the rules has to be made here as well.
 */
#include "infra/mcp/rules.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace infra::mcp {
namespace {

// The texts below are built from this one when the program starts. Objects in one source file are
// initialised in the order they are defined, so it has to stay above them.
const std::string advice = ". An MCP connector must be an https:// address on a host that is not this machine.";
const std::string not_https = "that is not an https:// address" + advice;
const std::string plain_http = "that is a plain http:// address, so anything sent to it travels unencrypted" + advice;
const std::string no_host = "that address has no host" + advice;
const std::string malformed = "that address is malformed" + advice;
const std::string this_machine = "that address points at this machine" + advice;
const std::string bad_characters = "that address contains white space, a control character or a backslash" + advice;

TEST(ConnectorRules, AddressesAreJudgedOnTheTextAndOnTheHostTheClientWouldReach) {
    struct Case {
        std::string url;
        std::string refusal;  // empty: accepted
    };
    // Order of the checks shows in the leading-space row: it gets the https text rather than the
    // white-space one. The row with an embedded null passes its length, because a string built
    // from a plain literal would end at that null.
    for (const auto& [url, refusal] : std::initializer_list<Case>{
             {"https://mcp.example.com/mcp", ""},
             {"https://mcp.example.com:8443/v1?x=1#top", ""},
             {"https://10.0.0.7/mcp", ""},
             {"https://[2001:db8::1]:443/mcp", ""},
             {"https://localhost@mcp.example.com/", ""},
             {"https://mcp.example.com/a@localhost", ""},
             {"HTTPS://mcp.example.com/", not_https},
             {"ftp://mcp.example.com/", not_https},
             {"mcp.example.com", not_https},
             {"http://mcp.example.com/", plain_http},
             {"https://", no_host},
             {"https:///mcp", no_host},
             {"https://user@/", no_host},
             {"https://:8443/", no_host},
             {"https://.../", no_host},
             {"https://[::1/", malformed},
             {"https://LOCALHOST./", this_machine},
             {"https://api.localhost/", this_machine},
             {"https://printer.local/", this_machine},
             {"https://127.0.0.1/", this_machine},
             {"https://127.8.9.10:8443/", this_machine},
             {"https://0.0.0.0/", this_machine},
             {"https://[::1]:8443/mcp", this_machine},
             {"https://[::FFFF:127.0.0.1]/", this_machine},
             {"https://mcp.example.com@localhost/", this_machine},
             // What only the parsed host shows.
             {"https://0x7f.1/", this_machine},
             {"https://2130706433/", this_machine},
             {"https://0177.0.0.1/", this_machine},
             {"https://%31%32%37.0.0.1/", this_machine},
             {"https://loc%61lhost/", this_machine},
             {"https://0/", this_machine},
             {"https://[0::1]/", this_machine},
             {"https://[::ffff:7f00:1]/", this_machine},
             {"https://[::127.0.0.1]/", this_machine},
             {"https://[0:0::0]/", this_machine},
             {"https://mcp.example.com:99999/", malformed},
             // Where two readers could disagree on the host.
             {"https://mcp.example.com\\@localhost/", bad_characters},
             {"https://mcp.example.com /", bad_characters},
             {" https://mcp.example.com/", not_https},
             {"https://mcp.example.com/\n", bad_characters},
             {"https://mcp.example.com\t.evil/", bad_characters},
             {std::string("https://mcp.example.com\0/", 26), bad_characters},
         }) {
        auto checked = validate_connector_url(url);
        if (refusal.empty()) {
            // The streamed part is evaluated only when the expectation fails, so error() is not
            // read from an accepted address.
            EXPECT_TRUE(checked.has_value()) << url << ": " << message(checked.error());
        } else {
            // Has to be an assertion that leaves the test, because the next lines read error(),
            // which exists only on a refusal.
            ASSERT_FALSE(checked.has_value()) << url;
            EXPECT_EQ(checked.error().kind, ConnectorError::Kind::Invalid);
            EXPECT_EQ(message(checked.error()), refusal) << url;
        }
    }
    // The relaxed variant lifts the loopback rule alone; plain http is still refused for the same
    // host and port.
    EXPECT_TRUE(validate_connector_url_allowing_this_machine("https://127.0.0.1:4000/mcp").has_value());
    EXPECT_FALSE(validate_connector_url_allowing_this_machine("http://127.0.0.1:4000/mcp").has_value());
}

TEST(ConnectorRules, HeaderNamesAreFieldNamesFoldedAndNeverOneTheConnectionSends) {
    // Both texts quote the name as the caller typed it, not the folded form: HOST is refused as
    // 'HOST'.
    const auto refused = [](const std::string& name) {
        return "'" + name +
               "' is not a usable HTTP header name — a header name is letters, digits and dashes, with no spaces, "
               "colons or quotes";
    };
    const auto reserved = [](const std::string& name) {
        return "'" + name + "' is a header the connection itself sends — choose another header name for the token";
    };
    struct Case {
        std::string name;
        // Empty can serve as the marker because an empty name is itself refused, so no accepted
        // row needs it.
        std::string parsed;  // empty: refused with `refusal`
        std::string refusal;
    };
    // Accepted names come back in lower case with their punctuation kept. Reserved names are
    // matched without regard to case, as HOST and content-length show.
    for (const auto& [name, parsed, refusal] : std::initializer_list<Case>{
             {"X-Api-Key", "x-api-key", ""},
             {"x-api-key", "x-api-key", ""},
             {"Token!#$%&'*+.^_`|~9", "token!#$%&'*+.^_`|~9", ""},
             {"", "", refused("")},
             {"X Api", "", refused("X Api")},
             {"X-Api:", "", refused("X-Api:")},
             {" X-Api", "", refused(" X-Api")},
             {"X-\"Api\"", "", refused("X-\"Api\"")},
             {"X-Ápi", "", refused("X-Ápi")},
             {"Authorization", "", reserved("Authorization")},
             {"HOST", "", reserved("HOST")},
             {"Content-Type", "", reserved("Content-Type")},
             {"content-length", "", reserved("content-length")},
             {"Accept", "", reserved("Accept")},
             {"Connection", "", reserved("Connection")},
             {"Transfer-Encoding", "", reserved("Transfer-Encoding")},
             {"Mcp-Session-Id", "", reserved("Mcp-Session-Id")},
             {"MCP-Protocol-Version", "", reserved("MCP-Protocol-Version")},
         }) {
        auto checked = check_token_header_name(name);
        if (!parsed.empty()) {
            ASSERT_TRUE(checked.has_value()) << name << ": " << message(checked.error());
            EXPECT_EQ(*checked, parsed);
        } else {
            ASSERT_FALSE(checked.has_value()) << name;
            EXPECT_EQ(message(checked.error()), refusal);
        }
    }
    // The length limit is inclusive: 65,535 characters pass and one more is refused.
    EXPECT_TRUE(check_token_header_name(std::string(65'535, 'a')).has_value());
    EXPECT_FALSE(check_token_header_name(std::string(65'536, 'a')).has_value());
}

TEST(ConnectorRules, TokensMayHoldTabsAndNonAsciiButNoOtherControlByte) {
    const std::string refusal =
        "that token contains a character that cannot go in an HTTP header — most likely a line break picked up when "
        "it was pasted. Re-copy it without the newline.";
    // Accepted tokens come back byte for byte, and an empty one is a valid value here rather than
    // an error.
    for (const std::string token : {"ghp_abc", "a\tb", "clé-ключ", ""}) {
        auto value = token_header_value(token);
        ASSERT_TRUE(value.has_value()) << token;
        EXPECT_EQ(*value, token);
    }
    // The list type is spelled out because the entries mix literals with a std::string, from which
    // the loop could not deduce one type. The explicit length 3 keeps the null inside the token.
    for (const std::string& token :
         std::initializer_list<std::string>{"ghp_abc\n", "ghp\rabc", std::string("a\0b", 3), "a\x7f", "\x1b[0m"}) {
        auto value = token_header_value(token);
        ASSERT_FALSE(value.has_value()) << token;
        EXPECT_EQ(message(value.error()), refusal);
    }
}

TEST(ConnectorRules, TheAccountIsTheNameAsGiven) {
    // Nothing is trimmed or folded, so "Docs " and "docs" give different accounts.
    EXPECT_EQ(keychain_account("Docs "), "mcp:Docs ");
    // Connect and ListTools wrap the detail in a sentence naming the connector, whereas an Invalid
    // error reads as its bare text, as the tables above expect.
    EXPECT_EQ(message(ConnectorError{ConnectorError::Kind::Connect, "docs", "timed out"}),
              "could not connect to MCP server 'docs': timed out");
    EXPECT_EQ(message(ConnectorError{ConnectorError::Kind::ListTools, "docs", "closed"}),
              "MCP server 'docs' would not list its tools: closed");
}

}  // namespace
}  // namespace infra::mcp
