// Answers that a thread keeps for the next caller (a parsed address, a language's script) must
// be the ones for what is asked now, not for what was asked before.

#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/Localization.hpp"
#include "platform/foundation/URL.hpp"

using platform::URL;

namespace {

TEST(RememberedAnswers, AnAddressIsParsedForWhatIsAskedNow) {
  struct Row {
    const char* text;
    bool valid;
    const char* host;
    int port;
    const char* path;
  } rows[] = {
      {"http://127.0.0.1:8080/api/devices/log", true, "127.0.0.1", 8080, "/api/devices/log"},
      {"http://127.0.0.1:8080/api/devices/log", true, "127.0.0.1", 8080, "/api/devices/log"},
      {"https://example.com/api/apps/fonts", true, "example.com", -1, "/api/apps/fonts"},
      {"not an address", false, "", 0, ""},
      {"not an address", false, "", 0, ""},
      {"http://127.0.0.1:8080/api/devices/log", true, "127.0.0.1", 8080, "/api/devices/log"},
      {"", false, "", 0, ""},
      {"https://[::1]:9/x", true, "::1", 9, "/x"},
  };
  auto check = [&] {
    for (const auto& row : rows) {
      auto url = URL::URLWithString(row.text);
      ASSERT_EQ(url.has_value(), row.valid) << row.text;
      if (!url) continue;
      EXPECT_EQ(url->host, row.host) << row.text;
      EXPECT_EQ(url->port, row.port) << row.text;
      EXPECT_EQ(url->path, row.path) << row.text;
      EXPECT_EQ(url->absoluteString, row.text);
    }
  };
  check();
  std::thread other(check);  // each thread keeps its own
  other.join();
  check();
}

TEST(RememberedAnswers, LocalizationsMatchTheSameWayEveryTime) {
  const std::vector<std::string> localizations = {"en", "zh-Hant", "zh-Hans", "pt-PT", "fr"};
  struct Row {
    std::vector<std::string> preferences;
    std::vector<std::string> picked;
  } rows[] = {
      {{"zh-TW"}, {"zh-Hant"}},     {{"zh-CN"}, {"zh-Hans"}}, {{"pt-BR"}, {"pt-PT"}},
      {{"de-DE", "fr-CA"}, {"fr"}}, {{"zh-TW"}, {"zh-Hant"}}, {{"ja"}, {}},
  };
  for (int round = 0; round < 2; ++round)
    for (const auto& row : rows)
      EXPECT_EQ(platform::preferredLocalizationsFromArray(localizations, row.preferences),
                row.picked)
          << row.preferences.front() << ", round " << round;
}

}  // namespace
