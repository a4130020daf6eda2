/*
 * Pins how a URL is split and which hosts count as this computer. Each good URL goes through
 * parse_address, and the host it returns is what is_loopback_host judges, so that check sees the
 * normalised host and not the raw URL. is_local_address is tested apart, on numeric addresses,
 * because it refuses names, even localhost.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "http-client/exchange.h"

namespace http_client {
namespace {

TEST(AddressTest, LoopbackHostsAreThisComputerOnly) {
    struct Case {
        std::string url;
        std::string scheme;
        std::string host;
        bool loopback;
    };
    for (const auto& [url, scheme, host, loopback] : std::initializer_list<Case>{
             {"http://127.0.0.1:8080/v1", "http", "127.0.0.1", true},
             {"http://127.255.0.9/", "http", "127.255.0.9", true},
             {"HTTP://LOCALHOST:1/x", "http", "localhost", true},
             {"http://[::1]:9/x", "http", "::1", true},
             {"http://user:pw@127.0.0.1/x", "http", "127.0.0.1", true},
             {"http://127.0.0.1.evil.example/x", "http", "127.0.0.1.evil.example", false},
             {"http://127.0.0.1@evil.example/x", "http", "evil.example", false},
             {"http://128.0.0.1/", "http", "128.0.0.1", false},
             {"http://10.0.0.1/", "http", "10.0.0.1", false},
             {"http://[::2]/", "http", "::2", false},
             {"https://api.example/v1", "https", "api.example", false},
         }) {
        auto address = parse_address(url);
        // Fatal, because the lines below dereference the result; the streamed error is evaluated
        // only when the assertion fails.
        ASSERT_TRUE(address.has_value()) << url << ": " << address.error().text;
        EXPECT_EQ(address->scheme, scheme) << url;
        EXPECT_EQ(address->host, host) << url;
        EXPECT_EQ(is_loopback_host(address->host), loopback) << url;
    }
    for (const char* url : {"example.com/v1", "", "http://"}) {
        auto address = parse_address(url);
        ASSERT_FALSE(address.has_value()) << url;
        EXPECT_EQ(address.error().failure, Failure::BadAddress) << url;
        EXPECT_TRUE(address.error().text.starts_with("invalid address: ")) << address.error().text;
    }
}

TEST(AddressTest, LocalAddressesAreLoopbackAndUnspecifiedInEveryNumericForm) {
    struct Case {
        std::string numeric;
        bool local;
    };
    for (const auto& [numeric, local] : std::initializer_list<Case>{
             {"127.0.0.1", true},
             {"127.200.1.1", true},
             {"0.0.0.0", true},
             {"0.1.2.3", true},
             {"::1", true},
             {"::", true},
             {"0:0:0:0:0:0:0:1", true},
             {"::ffff:127.0.0.1", true},
             {"::ffff:7f00:1", true},
             {"::ffff:0.0.0.0", true},
             {"::127.0.0.1", true},
             {"128.0.0.1", false},
             {"10.0.0.1", false},
             {"::ffff:10.0.0.1", false},
             {"::10.0.0.1", false},
             {"2001:db8::1", false},
             {"localhost", false},  // a name, not an address: the connection judges what it resolves to
             {"", false},
         }) {
        EXPECT_EQ(is_local_address(numeric), local) << numeric;
    }
}

}  // namespace
}  // namespace http_client
