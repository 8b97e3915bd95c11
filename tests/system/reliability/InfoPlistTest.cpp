// The host's Info.plist missing or unreadable, or holding entries of the wrong kinds: the run
// ends with the two system-log lines and sends nothing, or checks in with empty facts.

#include <gtest/gtest.h>

#include <fstream>

#include "Fixture.hpp"
#include "facade/LibraryBundle.hpp"
#include "kestrova/Kestrova.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "support/FaultServer.hpp"
#include "support/Net.hpp"

using kestrova::Kestrova;
using platform::Dictionary;
using platform::Value;
using testing_support::Connection;
using testing_support::FaultServer;
using testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

using testing_support::versionLine;

std::string binary(const Dictionary& d) {
  return platform::PropertyList::write(Value(d), platform::PropertyList::Format::Binary).value();
}
std::string xml(const Value& v) {
  return platform::PropertyList::write(v, platform::PropertyList::Format::XML).value();
}

// One way for the file to be unusable. GoogleTest makes the name part of the test's name, so it
// must be unique and hold only letters, digits and underscores. The bytes are made inside a
// function, so the large ones exist only while their own test runs.
struct PlistRow {
  std::string name;
  // Puts the Info.plist (or what stands in its place) into the bundle folder.
  std::function<void(const std::filesystem::path& bundle)> make;
};

// GoogleTest finds this by argument type and prints the row's name in messages instead of the raw
// bytes of the object.
void PrintTo(const PlistRow& r, std::ostream* os) {
  *os << r.name;
}

void put(const std::filesystem::path& bundle, const std::string& bytes) {
  testing_support::writeFile(bundle / "Info.plist", bytes);
}

class UnusableInfoPlist : public ::testing::TestWithParam<PlistRow> {};

TEST_P(UnusableInfoPlist, TheRunLogsTheMissingKeyAndSendsNothing) {
  TempDir dir;
  // The server would answer normally, so a check-in sent by mistake shows up in requests() rather
  // than as a connection error.
  FaultServer server([](std::size_t, const std::string&, Connection& c) {
    c.send(FaultServer::answer(200, "{}"));
  });
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  std::filesystem::create_directories(dir / "App");
  // The row has to place its file before the host starts. startHost then gets nullopt instead of a
  // dictionary, as the file is the row's business.
  GetParam().make(dir / "App");
  testing_support::startHost(dir, std::nullopt);

  std::string err;
  const std::string out = reliability::captured(
      [] {
        // Two runs are asked for, one directly and one through the activation, which is why the
        // expected lines come twice. Draining inside the capture also catches what queued work
        // prints.
        Kestrova::run();
        kestrova::host::becomeActive();
        EXPECT_TRUE(testing_support::drainIdle(10s));
      },
      &err);
  const std::vector<std::string> once = {versionLine(),
                                         "[KESTROVA] Missing KestrovaKey in your info.plist"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  // The whole list is compared, so an extra system-log line, such as a parser's complaint, fails
  // the test as well.
  EXPECT_EQ(testing_support::systemLogMessages(err), twice);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(server.requests().empty());
}

std::vector<PlistRow> plistRows() {
  using Path = const std::filesystem::path&;
  std::vector<PlistRow> rows;
  rows.push_back({"Missing", [](Path) {}});
  rows.push_back(
      {"FolderInPlace", [](Path b) { std::filesystem::create_directories(b / "Info.plist"); }});
  rows.push_back({"Empty", [](Path b) { put(b, ""); }});
  rows.push_back({"Garbage", [](Path b) {
                    std::string bytes;
                    // Garbage that is the same on each run: the product wraps at 32 bits and its
                    // top byte is kept, so the file starts 00, 9E, 3C and matches neither
                    // property-list format.
                    for (unsigned i = 0; i < 4096; ++i)
                      bytes.push_back(static_cast<char>((i * 2654435761u) >> 24));
                    put(b, bytes);
                  }});
  rows.push_back({"XmlCutShort", [](Path b) {
                    std::string x = xml(Value(testing_support::standardInfo()));
                    put(b, x.substr(0, x.size() * 2 / 3));
                  }});
  rows.push_back({"BinaryCutShort", [](Path b) {
                    // A binary property list is read from the 32-byte trailer at its end. With 10
                    // bytes gone, the last 32 bytes begin too early and the fields are read from
                    // the wrong places.
                    std::string x = binary(testing_support::standardInfo());
                    put(b, x.substr(0, x.size() - 10));
                  }});
  rows.push_back({"BinaryTrailerLies", [](Path b) {
                    std::string x = binary(testing_support::standardInfo());
                    // The last 24 bytes are three 8-byte numbers: object count, root object and
                    // position of the offset table. The sizes before them stay valid, so the
                    // reader gets as far as these values.
                    for (std::size_t i = x.size() - 24; i < x.size(); ++i)
                      x[i] = '\xff';  // object count and offsets far past the end
                    put(b, x);
                  }});
  // Well formed, but the root is no dictionary, so there is nothing to look a key up in.
  rows.push_back({"RootIsAList", [](Path b) {
                    put(b, xml(Value(platform::Array{"KestrovaKey", "dev-key-123"})));
                  }});
  rows.push_back({"KeyIsAList", [](Path b) {
                    Dictionary plist = testing_support::standardInfo();
                    plist["KestrovaKey"] = platform::Array{"dev-key-123"};
                    put(b, xml(Value(plist)));
                  }});
  // The key in front of the nested arrays is valid, so the expected missing key means that the
  // file is refused as a whole. A reader that recursed once per level could run out of stack here.
  rows.push_back({"DeepXml", [](Path b) { put(b, reliability::deepXmlPlist(200000)); }});
  rows.push_back({"DeepBinary", [](Path b) { put(b, reliability::binaryArrayChain(100000, 1)); }});
  // The file is only 656 bytes long, yet each level refers to the next one twice, so a reader that
  // copied what it refers to would build 2^47 copies of the last array.
  rows.push_back({"BinaryThatExpandsExponentially",
                  [](Path b) { put(b, reliability::binaryArrayChain(48, 2)); }});
  // Well formed and with a valid key; the 17 MiB of padding is the only thing that can make it
  // unusable.
  rows.push_back({"LargerThanAllowed", [](Path b) {
                    put(b,
                        "<plist><dict><key>KestrovaKey</key><string>k</string><key>Padding</key>"
                        "<string>" +
                            std::string(17u << 20, 'p') + "</string></dict></plist>");
                  }});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableInfoPlist, ::testing::ValuesIn(plistRows()),
                         [](const auto& row) { return row.param.name; });

// Every fact the run reads from the Info.plist, of a kind it does not expect.
TEST(WrongKindsInInfoPlist, TheCheckInGoesOutWithEmptyFacts) {
  TempDir dir;
  FaultServer server([](std::size_t, const std::string&, Connection& c) {
    c.send(FaultServer::answer(
        200, R"({"frozen":true,"needs_available_fonts":true,"needs_app_icon":true,)"
             R"("ui":{"type":"popup","title":{"text":"Frozen"}}})"));
  });
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  // Only KestrovaKey has the right kind, because without it the run would stop before the
  // check-in.
  Dictionary info{{"KestrovaKey", "dev-key-123"},
                  {"CFBundleIdentifier", platform::Array{"com.example.demo"}},
                  {"CFBundleName", 7},
                  {"CFBundleDisplayName", Dictionary{}},
                  {"CFBundleExecutable", platform::Data{0, 1}},
                  {"CFBundleShortVersionString", 2.5},
                  {"CFBundleVersion", true},
                  {"CFBundleIcons", "icon.png"}};
  testing_support::startHost(dir, info);

  Kestrova::run();
  // The check-in, then the font list its answer asks for.
  ASSERT_TRUE(testing_support::drainUntil([&] { return server.requests().size() >= 2; }, 20s));
  // Waiting on after the second request gives a third one time to arrive, so the exact count below
  // means something.
  ASSERT_TRUE(testing_support::drainIdle(20s));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u) << "no icon to send without a usable CFBundleIcons";
  // fieldOf returns "<missing>" for a field that is absent or not a string, so an empty result
  // shows that the field was sent as an empty string.
  for (const char* field : {"app_name", "app_bundle_id", "app_version", "app_build_version"})
    EXPECT_EQ(reliability::fieldOf(requests[0], field), "") << field;
  EXPECT_EQ(reliability::fieldOf(requests[0], "developer_key"), "dev-key-123");
  // In the User-Agent, unlike in the body, facts that can't be used are replaced by the word
  // Unknown.
  EXPECT_NE(requests[0].find("User-Agent: Unknown/Unknown (Unknown; build:Unknown; iOS "),
            std::string::npos)
      << requests[0];
  // The answer still takes full effect: its popup is on screen although the host's own facts were
  // unusable.
  EXPECT_EQ(reliability::alertTitles(), std::vector<std::string>{"Frozen"});
}

}  // namespace
