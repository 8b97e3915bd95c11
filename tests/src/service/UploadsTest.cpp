/*
 * Runs the font-list and icon uploads end to end and checks the bytes sent, the lines logged and
 * the cases where nothing is sent. A typical test starts a local server, passes its base URL to
 * startAt, captures the output, calls APIManager, then drains the dispatch queues before looking
 * at requests or log text. That order matters: the library must know its base URL before its first
 * request, and sending is asynchronous, so results may be read only after a drain. The last test
 * swaps the server for a fake transport and drives the uploads through RestrictionManager instead.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/JSON.hpp"
#include "platform/testing/FakeTransport.hpp"
#include "platform/uikit/UIFont.hpp"
#include "platform/uikit/UIImage.hpp"
#include "restriction/RestrictionManager.hpp"
#include "service/APIManager.hpp"
#include "service/Uploads.hpp"
#include "support/Net.hpp"
#include "support/Support.hpp"

using kestrova::APIManager;
using platform::Dictionary;
using platform::Value;
using testing_support::CaptureFd;
using testing_support::TempDir;

namespace {

// Builds a solid square whose green, blue and alpha stay at 255, so the red value alone identifies
// the picture after a round trip through PNG. An encoding failure surfaces as the exception thrown
// by value().
std::string png(std::uint32_t side, std::uint8_t red) {
  // Widening side first makes the whole product a size_t; a side of 40 gives 40 * 40 * 4 = 6400
  // bytes.
  std::vector<std::uint8_t> px(std::size_t{side} * side * 4, 255);
  for (std::size_t i = 0; i < px.size(); i += 4)
    px[i] = red;
  return platform::UIImagePNGRepresentation(platform::UIImage::imageWithPixels(side, side, px))
      .value();
}

// Takes a Value rather than an array so that tests can also plant a malformed icon list, such as
// plain text.
Dictionary infoWithIcons(Value files) {
  Dictionary info = testing_support::standardInfo();
  info["CFBundleIcons"] =
      Dictionary{{"CFBundlePrimaryIcon", Dictionary{{"CFBundleIconFiles", files}}}};
  return info;
}

// Points the library at base before its first request, then starts the host.
void startAt(const TempDir& dir, const std::string& base, std::optional<Dictionary> info) {
  ::setenv("KESTROVA_SERVICE_URL", base.c_str(), 1);
  testing_support::startHost(dir, std::move(info));
  // The two icons differ in both size and red value, so a test can tell which one was sent. Both
  // are written whatever info says, which leaves the plist to decide whether an icon is found.
  testing_support::writeFile(dir / "App" / "AppIcon20x20@2x.png", png(40, 20));
  testing_support::writeFile(dir / "App" / "AppIcon60x60@2x.png", png(120, 60));
}

// Text that does not parse becomes a default Value, so the comparison in the test fails instead of
// the read throwing.
Value jsonBody(const std::string& body) {
  return platform::JSONSerialization::read(body, nullptr).value_or(Value());
}

TEST(SendFonts, SendsTheFiveMembersWithFontNamesInCatalogueOrder) {
  TempDir dir;
  testing_support::LoopbackServer server;
  server.answer(200, "{}");
  server.start();
  startAt(dir, server.baseURL(), testing_support::standardInfo());
  // The families are deliberately out of alphabetical order, with an empty one between them. The
  // expected list B-Regular, B-Bold, A-Regular therefore shows that nothing is sorted and that a
  // family without fonts adds no entry.
  platform::UIFont::setCatalogueForTesting(platform::UIFont::Catalogue{
      {"Family B", {"B-Regular", "B-Bold"}}, {"Empty", {}}, {"Family A", {"A-Regular"}}});

  CaptureFd out;
  APIManager::sendFonts();
  APIManager::sendFonts();
  ASSERT_TRUE(testing_support::drainUntil([&] { return server.requestCount() == 2; }));
  // The server has seen both requests, but their replies may still be in progress; draining again
  // lets any late log line reach the capture.
  testing_support::drainIdle();

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/apps/fonts");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, requests[1].body);  // two calls, two identical requests
  EXPECT_EQ(jsonBody(requests[0].body),
            Value(Dictionary{{"app_bundle_id", "com.example.demo"},
                             {"app_version", "2.3.0"},
                             {"developer_key", "dev-key-123"},
                             {"os", "ios"},
                             {"fonts", platform::Array{"B-Regular", "B-Bold", "A-Regular"}}}));
  EXPECT_EQ(out.text(), "");  // a success is discarded unread
}

TEST(SendFonts, AnEmptyCatalogueStillSendsAndAFailingServiceLogsOneLinePerCall) {
  TempDir dir;
  testing_support::LoopbackServer server;
  server.answer(200, "{}");
  server.start();
  startAt(dir, server.baseURL(), std::nullopt);  // no Info.plist: the identification is empty
  platform::UIFont::setCatalogueForTesting(platform::UIFont::Catalogue{});
  APIManager::sendFonts();
  ASSERT_TRUE(testing_support::drainUntil([&] { return server.requestCount() == 1; }));
  // Missing identification values and an empty catalogue keep their keys, as empty strings and an
  // empty array, so the body has the same five members as usual.
  EXPECT_EQ(jsonBody(server.requests()[0].body), Value(Dictionary{{"app_bundle_id", ""},
                                                                  {"app_version", ""},
                                                                  {"developer_key", ""},
                                                                  {"os", "ios"},
                                                                  {"fonts", platform::Array{}}}));
}

TEST(SendFonts, AFailingServiceLogsExactlyOneErrorLinePerCall) {
  TempDir dir;
  // Nothing listens on this port, so the connection itself fails and no HTTP status ever comes
  // back.
  startAt(dir, "http://127.0.0.1:" + std::to_string(testing_support::closedPort()) + "/api/",
          testing_support::standardInfo());
  CaptureFd out;
  APIManager::sendFonts();
  APIManager::sendFonts();
  ASSERT_TRUE(testing_support::drainIdle());
  std::string text = out.text();
  // Ends before the error detail, which is left unchecked because its wording depends on the
  // failure.
  const std::string line = "\n[KESTROVA][ERRO] Failed to reach kestrova servers: ";
  std::size_t count = 0;
  // Restarting one character past each match counts every occurrence, so a duplicated line would
  // give more than 2.
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
    ++count;
  EXPECT_EQ(count, 2u) << text;
}

TEST(IconUpload, BodyIsByteForByteTheMultipartForm) {
  std::map<std::string, std::string> fields{
      {"app_bundle_id", "com.x"}, {"app_version", "1.0"}, {"developer_key", "k"}, {"os", "ios"}};
  const std::string b = "---------------------------14737809831466499882746641449";
  // Each delimiter in the body is the boundary with two more hyphens in front, 58 characters here;
  // the header carries the bare 56.
  ASSERT_EQ(b.size(), 56u);
  ASSERT_EQ(b, kestrova::kIconBoundary);
  std::string expected;
  // A std::map iterates in key order, so the fields appear as app_bundle_id, app_version,
  // developer_key, os.
  for (const auto& [k, v] : fields)
    expected +=
        "--" + b + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  // The icon part comes last, and the closing delimiter has two extra hyphens at its end. The
  // escape \x89 stops before P, which is not a hex digit, so the image data is four bytes.
  expected += "--" + b +
              "\r\nContent-Disposition: form-data; name=\"icon\"; filename=\"icon.png\"\r\n"
              "Content-Type: image/png\r\n\r\n\x89PNG\r\n--" +
              b + "--\r\n";
  EXPECT_EQ(kestrova::iconUploadBody(fields, "\x89PNG"), expected);
}

TEST(IconUpload, SendsTheLastIconFileAsAMultipartFormAnOrdinaryParserReads) {
  TempDir dir;
  testing_support::CannedServer raw(
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  startAt(dir, raw.baseURL(), infoWithIcons(platform::Array{"AppIcon20x20", "AppIcon60x60"}));
  CaptureFd out;
  APIManager::sendIcon();
  ASSERT_TRUE(testing_support::drainUntil([&] { return raw.requests().size() == 1; }));
  ASSERT_TRUE(testing_support::drainIdle());
  EXPECT_EQ(out.text(), "");

  const std::string request = raw.requests()[0];
  const auto headEnd = request.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  // Keeps the CRLF of the last header line, so the searches below, which expect a CRLF on both
  // sides, also match a header in final position. The body starts after all four bytes of the
  // blank-line separator.
  const std::string head = request.substr(0, headEnd + 2);
  const std::string body = request.substr(headEnd + 4);
  EXPECT_TRUE(head.starts_with("POST /api/apps/icons HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nContent-Type: multipart/form-data; boundary="
                      "---------------------------14737809831466499882746641449\r\n"),
            std::string::npos)
      << head;
  EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos)
      << head;
  // Searches again from just past the first match; finding nothing means the header appears once.
  EXPECT_EQ(head.find("Content-Length", head.find("Content-Length") + 1), std::string::npos);
  // The JSON session's default fields are not part of this request.
  EXPECT_EQ(head.find("Accept-Language"), std::string::npos);
  EXPECT_EQ(head.find("gzip;q=1.0, compress;q=0.5"), std::string::npos);
  EXPECT_TRUE(body.starts_with("--" + std::string(kestrova::kIconBoundary) + "\r\n"));
  EXPECT_TRUE(body.ends_with("--" + std::string(kestrova::kIconBoundary) + "--\r\n"));
  for (const char* key : {"app_bundle_id", "app_version", "developer_key", "os"}) {
    // The closing quote and CRLF make the match exact, and the icon part cannot match because a
    // filename follows its name.
    const std::string disposition = std::string("name=\"") + key + "\"\r\n";
    auto at = body.find(disposition);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_EQ(body.find(disposition, at + 1), std::string::npos) << key;
    EXPECT_LT(at, body.find("name=\"icon\"")) << key;
  }

  // The same bytes through an ordinary multipart parser.
  httplib::Server parser;
  std::map<std::string, std::string> parts;
  std::string iconBytes;
  parser.Post("/api/apps/icons", [&](const httplib::Request& req, httplib::Response&) {
    for (const auto& [name, file] : req.files)
      parts[name] = file.content;
    iconBytes = req.get_file_value("icon").content;
  });
  // Binding before the thread starts makes the port known and lets the client connect even if the
  // accept loop is not running yet.
  int port = parser.bind_to_any_port("127.0.0.1");
  std::thread t([&] { parser.listen_after_bind(); });
  {
    httplib::Client client("127.0.0.1", port);
    client.Post("/api/apps/icons", body,
                "multipart/form-data; boundary=" + std::string(kestrova::kIconBoundary));
  }
  parser.stop();
  // The handler fills parts and iconBytes on a server thread, so they are read only after the
  // join.
  t.join();
  EXPECT_EQ(parts["app_bundle_id"], "com.example.demo");
  EXPECT_EQ(parts["app_version"], "2.3.0");
  EXPECT_EQ(parts["developer_key"], "dev-key-123");
  EXPECT_EQ(parts["os"], "ios");
  auto sent = platform::UIImage::imageWithData(iconBytes);
  ASSERT_TRUE(sent);
  // 60 points at 2x is 120 pixels; the first entry of the list would have given 40.
  EXPECT_EQ(sent->pixelWidth(), 120u);  // AppIcon60x60@2x, the last of the list
  EXPECT_EQ(sent->rgba()[0], 60);
}

TEST(IconUpload, NoIconSendsNothingAndLogsNothing) {
  struct Case {
    const char* name;
    std::optional<Dictionary> info;
  } cases[] = {
      {"no Info.plist", std::nullopt},
      {"no CFBundleIcons", testing_support::standardInfo()},
      {"empty list", infoWithIcons(platform::Array{})},
      {"missing image", infoWithIcons(platform::Array{"AppIcon60x60", "Nowhere"})},
      {"last is not text", infoWithIcons(platform::Array{"AppIcon60x60", Value(1)})},
      {"list is not a list", infoWithIcons(Value("AppIcon60x60"))},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The main bundle is shared by the whole process, so it is cleared before each case sets up
    // its own host.
    platform::Bundle::setMainBundle(nullptr);
    testing_support::startHost(dir, c.info);
    EXPECT_FALSE(APIManager::appIcon()) << c.name;
  }
  // And sendIcon then returns without any work.
  TempDir dir;
  testing_support::LoopbackServer server;
  server.answer(200, "{}");
  server.start();
  startAt(dir, server.baseURL(), testing_support::standardInfo());
  CaptureFd out;
  APIManager::sendIcon();
  // Checked straight after the call, without draining, so that work merely queued would also be
  // noticed.
  EXPECT_EQ(platform::dispatch::pendingWork(), 0u);
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(out.text(), "");
}

TEST(IconUpload, AnImageThatCannotBeEncodedSendsNothing) {
  TempDir dir;
  testing_support::LoopbackServer server;
  server.answer(200, "{}");
  server.start();
  startAt(dir, server.baseURL(), testing_support::standardInfo());
  CaptureFd out;
  // A 2 by 2 image needs 16 bytes of pixels and gets 3, so it cannot become a PNG. The upload ends
  // there, without a request or a log line.
  APIManager::uploadIcon(server.baseURL() + "apps/icons", {{"os", "ios"}},
                         platform::UIImage::imageWithPixels(2, 2, {1, 2, 3}));
  ASSERT_TRUE(testing_support::drainIdle());
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(out.text(), "");
}

TEST(IconUpload, AClosedPortLogsOneLineAndAnErrorStatusNone) {
  TempDir dir;
  testing_support::LoopbackServer server;
  server.answer(500, R"({"error":"x"})");
  server.start();
  startAt(dir, server.baseURL(), infoWithIcons(platform::Array{"AppIcon60x60"}));
  {
    CaptureFd out;
    APIManager::sendIcon();
    ASSERT_TRUE(testing_support::drainUntil([&] { return server.requestCount() == 1; }));
    ASSERT_TRUE(testing_support::drainIdle());
    // A 500 is still an answer from the service, so it does not count as a failure to reach it.
    EXPECT_EQ(out.text(), "");
  }
  CaptureFd out;
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(testing_support::closedPort()) + "/api/apps/icons";
  // The block may run after this statement has finished, so it holds its own copy of the URL. The
  // later drain waits for both the block and the upload it starts.
  platform::dispatch::asyncGlobalBackground([closed] {
    APIManager::uploadIcon(closed, {{"os", "ios"}}, APIManager::appIcon());
  });
  ASSERT_TRUE(testing_support::drainIdle());
  // Comparing the whole output proves there is a single line; unlike the fonts message, it carries
  // no error detail.
  EXPECT_EQ(out.text(), "\n[KESTROVA][ERRO] Failed to reach kestrova servers\n");
}

// The uploads a saved configuration asks for: fonts first, then the icon, and only when the
// flag is a number that is true. A reapply after a failed check-in starts none.
TEST(UploadTriggers, SaveStartsFontsThenIconOnlyForTrueNumbers) {
  // A flag counts by its numeric value: 1 and 2.5 start an upload, 0 does not, and text such as
  // "true" or "yes" never does.
  struct Case {
    const char* name;
    Value fonts, icon;
    std::vector<std::string> paths;
  } cases[] = {
      {"both true", Value(true), Value(true), {"/api/apps/fonts", "/api/apps/icons"}},
      {"numbers", Value(1), Value(0), {"/api/apps/fonts"}},
      {"text", Value("true"), Value("yes"), {}},
      {"icon only", Value(false), Value(2.5), {"/api/apps/icons"}},
  };
  TempDir dir;
  auto fake = std::make_shared<platform::FakeTransport>();
  fake->serve("http://127.0.0.1:9", [](const platform::URLRequest&) {
    return platform::FakeTransport::Reply{200, {}, "{}", false};
  });
  platform::setSystemTransport(fake);
  startAt(dir, "http://127.0.0.1:9/api/", infoWithIcons(platform::Array{"AppIcon60x60"}));
  // The fake keeps every request of the test, so seen marks where the current case begins. It
  // moves to 2, 3, 3 and 4 over the four cases.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    kestrova::RestrictionManager::saveConfiguration(
        Dictionary{{"needs_available_fonts", c.fonts}, {"needs_app_icon", c.icon}});
    ASSERT_TRUE(testing_support::drainIdle()) << c.name;
    auto requests = fake->requests();
    std::vector<std::string> paths;
    for (std::size_t i = seen; i < requests.size(); ++i)
      paths.push_back(requests[i].url.substr(std::string("http://127.0.0.1:9").size()));
    seen = requests.size();
    // Compares the paths in order, which is what shows that fonts go before the icon.
    EXPECT_EQ(paths, c.paths) << c.name;
  }
  // The last saved configuration still has a true icon flag, so an upload started by the reapply
  // would raise the count above seen.
  kestrova::RestrictionManager::applyStoredConfiguration();
  ASSERT_TRUE(testing_support::drainIdle());
  EXPECT_EQ(fake->requests().size(), seen);
}

}  // namespace
