/*
 * Starts the serve command as a child process, talks to it over real HTTP and checks the answers,
 * the files it records and its exit status. Each test first asserts that the server gave an
 * address, since a client made from an empty one could reach nothing. Recording goes to a
 * temporary folder of the test, which reads the files back while the server runs or after it
 * stopped. Two tests use the local Served, which reads the address from the child's output; the
 * others use the shared ServeChild.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "platform/foundation/JSON.hpp"
#include "support/Child.hpp"
#include "support/Support.hpp"
#include "support/Tools.hpp"

using testing_support::Child;
using testing_support::TempDir;

namespace {

// base stays empty when the child prints no line or one that does not end in /api/; the tests take
// that as a failed start and show its standard error.
struct Served {
  Child child;
  std::string base;  // http://127.0.0.1:PORT
  explicit Served(std::vector<std::string> args)
      : child([&] {
          // Port 0 lets the system pick a free port, so test runs side by side do not collide; the
          // line read below tells which one it was.
          std::vector<std::string> argv = {KESTROVA_TOOL_PATH, "serve", "--port", "0"};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
        }()) {
    auto line = child.readLine();
    if (line && line->ends_with("/api/")) base = line->substr(0, line->size() - 5);
  }
};

// Status and body come back as one string, so that a single comparison covers both. The values are
// put into the JSON unescaped and must hold no quote or backslash.
std::string checkIn(httplib::Client& client, const std::string& bundle,
                    const std::string& version) {
  std::string body = R"({"app_bundle_id":")" + bundle + R"(","app_version":")" + version + R"("})";
  auto res = client.Post("/api/devices/log", body, "application/json");
  return res ? std::to_string(res->status) + " " + res->body : "no answer";
}

TEST(Serve, AnswersFromRulesFirstMatchAndRereadsOnChange) {
  TempDir dir;
  auto rules = dir / "rules.json";
  // com.a 1.0 fits both rules and gets the first; com.a 2.0 fits only the second; com.b fits
  // neither and gets the default.
  testing_support::writeFile(rules, R"({"rules":[
      {"app_bundle_id":"com.a","app_version":"1.0","configuration":{"frozen":true}},
      {"app_bundle_id":"com.a","configuration":{"frozen":false}}],
    "default":{"other":1}})");
  Served s({"--rules", rules.string(), "--record", (dir / "rec").string()});
  ASSERT_FALSE(s.base.empty()) << s.child.err();
  httplib::Client client(s.base);

  EXPECT_EQ(checkIn(client, "com.a", "1.0"), R"(200 {"frozen":true})");
  EXPECT_EQ(checkIn(client, "com.a", "2.0"), R"(200 {"frozen":false})");
  EXPECT_EQ(checkIn(client, "com.b", "1.0"), R"(200 {"other":1})");

  // Freezing a version is one edit of the rules file.
  testing_support::writeFile(rules,
                             R"({"rules":[{"app_version":"2.0","configuration":{"frozen":1}}]})");
  EXPECT_EQ(checkIn(client, "com.a", "2.0"), R"(200 {"frozen":1})");
  // The new file has neither a matching rule nor a default, which leaves an empty object.
  EXPECT_EQ(checkIn(client, "com.a", "1.0"), "200 {}");

  // An edit of the same size right after is seen too: the rules are compared by content.
  testing_support::writeFile(rules,
                             R"({"rules":[{"app_version":"2.0","configuration":{"frozen":2}}]})");
  EXPECT_EQ(checkIn(client, "com.a", "2.0"), R"(200 {"frozen":2})");

  // A broken edit keeps the last good rules, and so does one of the wrong shape; each is
  // reported once.
  testing_support::writeFile(rules, R"({"rules": [)");
  EXPECT_EQ(checkIn(client, "com.a", "2.0"), R"(200 {"frozen":2})");
  EXPECT_EQ(checkIn(client, "com.a", "2.0"), R"(200 {"frozen":2})");
  // This one parses as JSON, but its rule holds a key the server does not know.
  testing_support::writeFile(rules, R"({"rules":[{"app_versoin":"2.0"}]})");
  EXPECT_EQ(checkIn(client, "com.a", "2.0"), R"(200 {"frozen":2})");

  auto lines = testing_support::readFile(dir / "rec" / "checkins.jsonl");
  // One line for each check-in: three with the first rules, two and one after the edits, three
  // with the broken files.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 9);
  EXPECT_NE(lines.find(R"({"app_bundle_id":"com.b","app_version":"1.0"})"), std::string::npos);

  s.child.signal(SIGTERM);
  EXPECT_EQ(s.child.wait(), 0);
  // Read after the exit, so that the count covers the whole run. Three check-ins met a bad file,
  // but the second one met the same file as the first and adds no line.
  const std::string& err = s.child.err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  // The cut-off text is 11 characters long, so column 12 is just past its end.
  EXPECT_NE(err.find("not JSON: parse error at line 1, column 12"), std::string::npos) << err;
  EXPECT_NE(err.find("$.rules[0].app_versoin: unknown key"), std::string::npos) << err;
  EXPECT_NE(err.find("keeping the last good rules"), std::string::npos) << err;
}

TEST(Serve, RecordsFontsAndIconsWithSafeNames) {
  TempDir dir;
  Served s({"--record", (dir / "rec").string()});
  ASSERT_FALSE(s.base.empty()) << s.child.err();
  httplib::Client client(s.base);

  auto fonts =
      client.Post("/api/apps/fonts", R"({"fonts":["A","B"],"os":"ios"})", "application/json");
  ASSERT_TRUE(fonts);
  EXPECT_EQ(fonts->status, 200);

  // The icon starts with the eight bytes of the PNG signature; the check below skips them with
  // substr(8) and compares the rest.
  httplib::MultipartFormDataItems items = {
      {"app_bundle_id", "../../evil/x", "", ""},
      {"os", "ios", "", ""},
      {"icon", std::string("\x89PNG\r\n\x1a\n", 8) + "data", "icon.png", "image/png"}};
  auto icon = client.Post("/api/apps/icons", items);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);

  EXPECT_EQ(testing_support::readFile(dir / "rec" / "fonts.jsonl"),
            "{\"fonts\":[\"A\",\"B\"],\"os\":\"ios\"}\n");
  std::vector<std::filesystem::path> icons;
  for (auto& e : std::filesystem::directory_iterator(dir / "rec" / "icons"))
    icons.push_back(e.path());
  ASSERT_EQ(icons.size(), 1u);
  // The three slashes of the bundle id became underscores, so the name is a single path component
  // and the file lands in the icons folder.
  EXPECT_EQ(icons[0].filename(), "1-_.._.._evil_x.png");
  EXPECT_EQ(testing_support::readFile(icons[0]).substr(8), "data");

  // Valid JSON, but an array where an object is expected.
  auto bad = client.Post("/api/devices/log", "[1]", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

// A raw connection to the server that sends nothing, as an idle keep-alive client is.
class IdleSocket {
 public:
  explicit IdleSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~IdleSocket() { ::close(fd_); }
  // The destructor closes the descriptor, so a copy would close it a second time.
  IdleSocket(const IdleSocket&) = delete;
  IdleSocket& operator=(const IdleSocket&) = delete;
  bool connected() const { return connected_; }
  // Whether the server closes the connection before the deadline.
  bool closedBy(std::chrono::steady_clock::time_point deadline) const {
    // poll may return early without an event, for example when a signal interrupts it, so each
    // round works out the time left anew.
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
        char c;
        // A close by the server makes the socket readable: recv then gives 0, or -1 after a reset.
        // A byte that arrives means the connection is still open.
        return ::recv(fd_, &c, 1, 0) <= 0;
      }
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

int portOf(const std::string& base) {
  return std::atoi(base.substr(base.rfind(':') + 1).c_str());
}

TEST(Serve, IdleConnectionsNeverStarveANewClientAndAreClosedSoon) {
  testing_support::ServeChild s({});
  ASSERT_FALSE(s.baseURL().empty()) << s.child().err();
  const int port = portOf(s.origin());
  // Held by pointer because an IdleSocket can be neither copied nor moved, which a growing vector
  // would need. All of them stay open until the test ends.
  std::vector<std::unique_ptr<IdleSocket>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<IdleSocket>(port));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  // With a pool of a few threads, each held by an idle client, this waited its turn for
  // minutes; the deadline is generous, the check-in normally takes milliseconds.
  httplib::Client client(s.origin());
  client.set_read_timeout(60, 0);
  client.set_connection_timeout(60, 0);
  auto res = client.Post("/api/devices/log", R"({"app_bundle_id":"com.a"})", "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{}");
  // An idle connection is closed after a short time (2 s), not kept for ever.
  EXPECT_TRUE(idle.front()->closedBy(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(s.stop(), 0);
}

TEST(Serve, NeverHonoursRange) {
  TempDir dir;
  const std::string text(1 << 20, 'x');
  testing_support::writeFile(
      dir / "rules.json",
      R"({"default":{"frozen":true,"ui":{"type":"view","title":{"text":")" + text + R"("}}}})");
  testing_support::ServeChild s({"--rules", (dir / "rules.json").string()});
  ASSERT_FALSE(s.baseURL().empty()) << s.child().err();
  httplib::Client client(s.origin());
  auto plain = client.Post("/api/devices/log", "{}", "application/json");
  ASSERT_TRUE(plain);
  const std::size_t whole = plain->body.size();
  EXPECT_GT(whole, text.size());
  // Together with the loop this asks for a thousand ranges, each the whole body of over 1 MiB. A
  // server that honoured them would have to send about 1 GiB.
  std::string thousand = "bytes=0-";
  for (int i = 1; i < 1000; ++i)
    thousand += ",0-";
  for (const std::string& range : {thousand, std::string("bytes=0-9"), std::string("bytes=5-")}) {
    auto res = client.Post("/api/devices/log", {{"Range", range}}, "{}", "application/json");
    ASSERT_TRUE(res) << range.substr(0, 20) << ": " << httplib::to_string(res.error());
    // An honoured range would be answered with 206 and a Content-Range header; here each answer
    // must be the same as without the header.
    EXPECT_EQ(res->status, 200) << range.substr(0, 20);
    EXPECT_EQ(res->body.size(), whole) << range.substr(0, 20);
    EXPECT_FALSE(res->has_header("Content-Range"));
  }
  EXPECT_EQ(s.stop(), 0);
}

// The folder's files, in bytes.
std::uintmax_t folderBytes(const std::filesystem::path& folder) {
  // Counts subfolders too, so the icon files weigh in along with the record lines.
  std::uintmax_t total = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

// A file that cannot be opened gives an empty list, so a caller that needs lines has to check for
// that.
std::vector<std::string> linesOf(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

TEST(Serve, RecordsKeepToTheirBoundDroppingTheOldestFirst) {
  TempDir dir;
  const auto rec = dir / "rec";
  {
    testing_support::ServeChild s({"--record", rec.string(), "--record-max", "4K"});
    ASSERT_FALSE(s.baseURL().empty()) << s.child().err();
    httplib::Client client(s.origin());
    // Each body is 140 or 141 bytes, so a hundred of them come to more than three times the 4096
    // allowed and old lines must go. The size is checked after every answer, not just at the end.
    for (int i = 0; i < 100; ++i) {
      const std::string body = R"({"app_bundle_id":"com.a","n":)" + std::to_string(i) +
                               R"(,"pad":")" + std::string(100, 'p') + R"("})";
      ASSERT_TRUE(client.Post("/api/devices/log", body, "application/json")) << i;
      ASSERT_LE(folderBytes(rec), 4096u) << i;
    }
    const auto checkIns = linesOf(rec / "checkins.jsonl");
    ASSERT_FALSE(checkIns.empty());
    EXPECT_NE(checkIns.back().find(R"("n":99)"), std::string::npos) << "the newest stays";
    EXPECT_EQ(checkIns.front().find(R"("n":0,)"), std::string::npos) << "the oldest went";
    EXPECT_GE(checkIns.size(), 15u) << "about three quarters of the bound stays in use";

    // Icons count with their files; the oldest icon goes with its line.
    for (int i = 0; i < 3; ++i) {
      httplib::MultipartFormDataItems items = {
          {"app_bundle_id", "com.a", "", ""},
          {"icon", std::string(1500, static_cast<char>('a' + i)), "icon.png", "image/png"}};
      ASSERT_TRUE(client.Post("/api/apps/icons", items)) << i;
    }
    EXPECT_LE(folderBytes(rec), 4096u);
    EXPECT_FALSE(std::filesystem::exists(rec / "icons" / "1-com.a.png"));
    EXPECT_TRUE(std::filesystem::exists(rec / "icons" / "3-com.a.png"));
    // Lines and files must go together: a line left behind would name an icon that no longer
    // exists.
    for (const auto& line : linesOf(rec / "icons.jsonl")) {
      auto v = platform::JSONSerialization::read(line, nullptr);
      ASSERT_TRUE(v && v->find("icon")) << line;
      EXPECT_TRUE(std::filesystem::exists(rec / "icons" / *v->find("icon")->string())) << line;
    }
    // The first server has to be gone before the next one takes over the same folder.
    EXPECT_EQ(s.stop(), 0);
  }
  // A new run on the same folder keeps to the bound and numbers icons on from the last.
  testing_support::ServeChild again({"--record", rec.string(), "--record-max", "4K"});
  ASSERT_FALSE(again.baseURL().empty()) << again.child().err();
  httplib::Client client(again.origin());
  httplib::MultipartFormDataItems items = {{"app_bundle_id", "com.a", "", ""},
                                           {"icon", "png", "icon.png", "image/png"}};
  ASSERT_TRUE(client.Post("/api/apps/icons", items));
  // Numbering goes by the last number, not by how many icons are left: counting the files could
  // give 3 again and overwrite an icon that is still there.
  EXPECT_TRUE(std::filesystem::exists(rec / "icons" / "4-com.a.png"));
  EXPECT_LE(folderBytes(rec), 4096u);
}

TEST(Serve, ASecondServerCannotTakeAPortInUse) {
  testing_support::ServeChild first({});
  ASSERT_FALSE(first.baseURL().empty()) << first.child().err();
  // The first server holds a port the system picked; the second asks for that very number.
  const std::string port = std::to_string(portOf(first.origin()));
  auto second = testing_support::run({KESTROVA_TOOL_PATH, "serve", "--port", port});
  EXPECT_EQ(second.status, 2);
  EXPECT_NE(second.err.find("port " + port + " on 127.0.0.1 is in use"), std::string::npos)
      << second.err;
  // No address is printed, so a caller waiting for that line does not take the failed server for a
  // running one.
  EXPECT_EQ(second.out, "");
  // The first one still answers.
  httplib::Client client(first.origin());
  auto res = client.Post("/api/devices/log", "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(first.stop(), 0);
}

}  // namespace
