// openURL: which addresses are accepted, and the hand-over to the desktop's opener.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/uikit/UIApplication.hpp"
#include "support/Support.hpp"

using namespace platform;

// Checks which addresses count as well-formed and absolute, then what the shared application does
// with them. Each request is recorded whether or not it is accepted, and with no opener configured
// an accepted one still succeeds without being handed over. The last test installs a small script
// as the opener and reads back the arguments it received. The application is shared, so the opener
// is cleared again at the end.
TEST(OpenURL, WellFormedAbsoluteAddresses) {
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://example.com/path?q=1#top", true},
      {"http://user@host:8080/", true},
      {"itms-apps://itunes.apple.com/app/id123", true},
      {"mailto:someone@example.com", true},
      {"tel:+123", true},
      {"https://example.com/a%20b", true},
      {"", false},
      {"example.com", false},
      {"/relative/path", false},
      {"1http://x", false},
      {"https://", false},
      {"https:example.com", false},
      {"http://:80/", false},
      {"https://example.com/a b", false},
      {" https://example.com", false},
      {"https://example.com/\n", false},
      {"https://example.com/%zz", false},
      {"https://example.com/%4", false},
      {"https://exämple.com/", false},
      {"https://example.com/<script>", false},
      {"mailto:", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isWellFormedAbsoluteURL(c.url), c.accepted) << c.url;
}

TEST(OpenURL, RecordsEveryRequestAndOpensNothingByDefault) {
  auto& app = UIApplication::sharedApplication();
  EXPECT_FALSE(app.systemURLOpener());
  EXPECT_TRUE(app.openURL("https://example.com/"));
  EXPECT_FALSE(app.openURL("not a url"));
  // The exact count relies on an application that has no earlier requests on record.
  ASSERT_EQ(app.urlRequests().size(), 2u);
  EXPECT_TRUE(app.urlRequests()[0].accepted);
  EXPECT_FALSE(app.urlRequests()[0].handedToSystem);
  EXPECT_FALSE(app.urlRequests()[1].accepted);
  EXPECT_EQ(app.openedURLs(), std::vector<std::string>{"https://example.com/"});
}

TEST(OpenURL, HandsTheAddressToTheOpenerAsOneArgumentWithoutAShell) {
  testing_support::TempDir dir;
  const auto opener = dir / "opener";
  const auto log = dir / "args";
  // Writes its argument count and each argument on its own line.
  testing_support::writeFile(opener,
                             "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; "
                             "done; } > '" +
                                 log.string() + "'\n");
  ::chmod(opener.c_str(), 0755);
  auto& app = UIApplication::sharedApplication();
  app.setSystemURLOpener(opener.string());

  // These characters pass the address check but mean something to a shell: one would expand $IFS
  // to blank space and create a file called pwned.
  const std::string url = "https://example.com/;touch$IFS'pwned';$(touch$IFS'pwned')&y=1";
  ASSERT_TRUE(isWellFormedAbsoluteURL(url));
  EXPECT_TRUE(app.openURL(url));
  // The opener is a separate process, so its log is read only after this wait.
  ASSERT_TRUE(UIApplication::waitForSystemURLOpeners(std::chrono::seconds(10)));
  // The leading 1 is the argument count, so the address arrived whole and unsplit.
  EXPECT_EQ(testing_support::readFile(log), "1\n" + url + "\n");
  EXPECT_TRUE(app.urlRequests().back().handedToSystem);
  EXPECT_FALSE(std::filesystem::exists("pwned"));

  // With the old log gone, a log found later could come only from a new hand-over.
  std::filesystem::remove(log);
  EXPECT_TRUE(app.openURL("file:///etc/passwd"));
  EXPECT_FALSE(app.openURL("bad url"));
  ASSERT_TRUE(UIApplication::waitForSystemURLOpeners(std::chrono::seconds(10)));
  EXPECT_FALSE(std::filesystem::exists(log)) << "file addresses and bad ones are not handed over";
  EXPECT_FALSE(app.urlRequests().back().handedToSystem);

  // An opener that does not exist makes even a well-formed address fail.
  app.setSystemURLOpener((dir / "missing").string());
  EXPECT_FALSE(app.openURL("https://example.com/"));
  app.setSystemURLOpener(std::nullopt);
}
