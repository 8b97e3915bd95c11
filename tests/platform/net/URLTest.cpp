#include <gtest/gtest.h>

#include "platform/foundation/URL.hpp"

using platform::URL;

namespace {

TEST(URL, ParsesAbsoluteAddressesIntoParts) {
  auto u = URL::URLWithString("HTTPS://user:pw@[::1]:8443/api/x?q=1#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->user, "user");
  EXPECT_EQ(u->password, "pw");
  EXPECT_EQ(u->path, "/api/x");
  EXPECT_EQ(u->query, "q=1");
  EXPECT_EQ(u->fragment, "f");
  EXPECT_EQ(u->absoluteString, "HTTPS://user:pw@[::1]:8443/api/x?q=1#f");

  auto bare = URL::URLWithString("https://example.com");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->port, -1);
  EXPECT_EQ(bare->path, "/");
}

TEST(URL, RefusesWhatIsNotAnAbsoluteAddress) {
  for (const char* text :
       {"", "devices/log", "/api/devices/log", "https://", "http://exa mple.com/",
        "https://example.com/a b", "https://example.com/\n", "://x", "http://[::1/"})
    EXPECT_FALSE(URL::URLWithString(text)) << text;
  // Other schemes parse; whether they can be loaded is the transport's business.
  EXPECT_TRUE(URL::URLWithString("ftp://127.0.0.1/x"));
}

TEST(URL, LoopbackHosts) {
  struct Row {
    const char* host;
    bool loopback;
  } rows[] = {
      {"127.0.0.1", true},
      {"127.255.1.2", true},
      {"::1", true},
      {"[::1]", true},
      {"localhost", true},
      {"LocalHost", true},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"::", false},
      {"::ffff:10.0.0.1", false},
      {"localhost.example.com", false},
      {"example.com", false},
      {"", false},
      {"0.0.0.0", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(platform::isLoopbackHost(r.host), r.loopback) << r.host;
  // A loopback address written in a short form still counts once parsed.
  auto shortForm = URL::URLWithString("http://127.1:8080/");
  ASSERT_TRUE(shortForm);
  EXPECT_TRUE(shortForm->isLoopback()) << shortForm->host;
}

}  // namespace
