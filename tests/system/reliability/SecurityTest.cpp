// What no configuration may change: TLS is always verified, the state files are private, a
// configuration's target reaches the system's opener as one argument without a shell, and no
// line the library writes carries the developer key or the device id.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Fixture.hpp"
#include "context/DeviceIdentifier.hpp"
#include "kestrova/Kestrova.hpp"
#include "platform/uikit/UIApplication.hpp"
#include "restriction/RestrictionManager.hpp"
#include "support/Child.hpp"
#include "support/FaultServer.hpp"
#include "support/Net.hpp"

using kestrova::Kestrova;
using platform::Dictionary;
using testing_support::Connection;
using testing_support::FaultServer;
using testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

// ---- TLS ---------------------------------------------------------------------------------------

// A server certificate for 127.0.0.1 signed by the test CA, valid only in 2020.
bool makeExpiredCertificate(const testing_support::TestCertificates& ca,
                            const std::filesystem::path& folder, std::filesystem::path* cert,
                            std::filesystem::path* key) {
  // Creates the folder first, since every later step writes into it. Both paths are set before
  // openssl runs, so on a false return they may name files that do not exist.
  std::filesystem::create_directories(folder);
  *cert = folder / "expired.pem";
  *key = folder / "expired.key";
  const auto csr = folder / "expired.csr", config = folder / "ca.cnf";
  // The openssl ca command keeps a database of what it has issued, so an empty index and a first
  // serial number must exist before it runs.
  testing_support::writeFile(folder / "index.txt", "");
  testing_support::writeFile(folder / "serial", "01\n");
  testing_support::writeFile(
      config, "[ca]\ndefault_ca = test\n[test]\ndatabase = " + (folder / "index.txt").string() +
                  "\nnew_certs_dir = " + folder.string() +
                  "\nserial = " + (folder / "serial").string() +
                  "\ndefault_md = sha256\npolicy = any\nx509_extensions = ext\n"
                  "[any]\ncommonName = supplied\n"
                  "[ext]\nsubjectAltName = IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints = critical,CA:FALSE\nextendedKeyUsage = serverAuth\n");
  // First a new key and signing request, then the CA's signature. The ca command is used for the
  // second because it takes explicit start and end dates, here one day in January 2020.
  const std::vector<std::vector<std::string>> steps = {
      {"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", key->string(), "-out", csr.string(), "-subj", "/CN=localhost"},
      {"/usr/bin/openssl", "ca", "-batch", "-notext", "-config", config.string(), "-cert",
       ca.caCertificate.string(), "-keyfile", ca.caKey.string(), "-in", csr.string(), "-out",
       cert->string(), "-startdate", "20200101000000Z", "-enddate", "20200102000000Z"},
  };
  // Stops at the first failure: signing needs the request that the step before it writes.
  for (const auto& step : steps)
    if (testing_support::run(step).status != 0) return false;
  return true;
}

// One way of trying to get a connection accepted, run as one case of the parameterized test below.
struct TLSRow {
  std::string name;
  bool expired = false;  // the server's certificate is out of date (and its CA trusted)
  // Sets what a host or its environment could set, given the test certificates.
  std::function<void(const testing_support::TestCertificates&, const TempDir&)> configure;
  // Merged over the standard Info.plist entries, replacing those with the same key. Most rows
  // leave it empty.
  Dictionary extraInfo = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const TLSRow& r, std::ostream* os) {
  *os << r.name;
}

class NoWayAroundVerification : public ::testing::TestWithParam<TLSRow> {};

TEST_P(NoWayAroundVerification, TheCheckInIsATransferFailureAndNothingIsSent) {
  // Order matters here: the certificates are made first because rows refer to them, then the row's
  // settings are applied, and then the host starts with them in place.
  const TLSRow& row = GetParam();
  TempDir dir;
  std::string error;
  auto certs = testing_support::makeTestCertificates(dir / "certs", &error);
  ASSERT_TRUE(certs) << error;
  std::filesystem::path cert = certs->serverCertificate, key = certs->serverKey;
  // The expired pair is signed by the same CA as the regular one, so trusting that CA is still
  // meaningful for this row.
  if (row.expired) {
    ASSERT_TRUE(makeExpiredCertificate(*certs, dir / "expired", &cert, &key));
  }

  testing_support::TLSLoopbackServer server(cert, key);
  ASSERT_TRUE(server.valid());
  // A usable answer is ready, so a connection that did get through would be counted as a request
  // and leave no transfer error in the output.
  server.answer(200, R"({"frozen":false})");
  server.start();
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  row.configure(*certs, dir);
  Dictionary info = testing_support::standardInfo();
  for (const auto& [k, v] : row.extraInfo)
    info[k] = v;
  testing_support::startHost(dir, info);

  const std::string text = reliability::captured([] {
    Kestrova::run();
    EXPECT_TRUE(testing_support::drainIdle(20s));
  });
  // The first 50 characters of the line end right after "servers", which leaves out the colon, the
  // space and the final newline that an empty description would put there.
  EXPECT_TRUE(text.starts_with(reliability::errorLine("").substr(0, 50))) << text;
  // The wording depends on how the TLS library reports the problem, so either phrase is accepted.
  EXPECT_TRUE(text.find("certificate") != std::string::npos ||
              text.find("SSL error") != std::string::npos)
      << text;
  // The state folder is new, so after the failure there is no earlier configuration to fall back
  // on, and this must be the last line written.
  EXPECT_TRUE(text.ends_with(reliability::infoLine("No local configuration found"))) << text;
  // Zero requests means the exchange ended before the check-in's body, with its key and id, was
  // sent.
  EXPECT_EQ(server.requestCount(), 0u);
}

void caBundle(const std::string& path) {
  ::setenv("KESTROVA_CA_BUNDLE", path.c_str(), 1);
}

// Apart from the last row, the server's certificate is in date but its CA has not been properly
// configured as trusted. The last row reverses this: trusted CA, expired certificate.
std::vector<TLSRow> tlsRows() {
  using Certs = const testing_support::TestCertificates&;
  std::vector<TLSRow> rows;
  rows.push_back({"SystemStore", false, [](Certs, const TempDir&) {}});
  // Set but empty, which is a different state from the unset variable of the row above.
  rows.push_back({"EmptySetting", false, [](Certs, const TempDir&) { caBundle(""); }});
  rows.push_back(
      {"MissingFile", false, [](Certs, const TempDir& d) { caBundle((d / "none.pem").string()); }});
  rows.push_back({"EmptyFile", false, [](Certs, const TempDir& d) {
                    testing_support::writeFile(d / "empty.pem", "");
                    caBundle((d / "empty.pem").string());
                  }});
  // Has the opening line of a certificate but neither content nor an end line.
  rows.push_back({"GarbageFile", false, [](Certs, const TempDir& d) {
                    testing_support::writeFile(d / "garbage.pem", "-----BEGIN CERTIFICATE-----\n");
                    caBundle((d / "garbage.pem").string());
                  }});
  // The folder does hold the right CA certificate, but the setting is given the folder's path
  // instead of the file's.
  rows.push_back({"AFolder", false, [](Certs c, const TempDir&) {
                    caBundle(c.caCertificate.parent_path().string());
                  }});
  // Settings that belong to other tools and libraries. The three path variables point at an entry
  // this row does not create.
  rows.push_back({"CurlAndOpenSSLVariables", false, [](Certs, const TempDir& d) {
                    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"})
                      ::setenv(name, (d / "none").c_str(), 1);
                    ::setenv("CURL_SSL_NO_VERIFY", "1", 1);
                    ::setenv("GIT_SSL_NO_VERIFY", "1", 1);
                  }});
  rows.push_back(
      {"InfoPlistAllowsArbitraryLoads", false, [](Certs, const TempDir&) {},
       Dictionary{
           {"NSAppTransportSecurity",
            Dictionary{{"NSAllowsArbitraryLoads", true},
                       {"NSExceptionDomains",
                        Dictionary{{"127.0.0.1", Dictionary{{"NSExceptionAllowsInsecureHTTPLoads",
                                                             true}}}}}}}}});
  // With the CA trusted, the certificate's dates are the remaining reason to refuse it.
  rows.push_back({"ExpiredWithTrustedCA", true,
                  [](Certs c, const TempDir&) { caBundle(c.caCertificate.string()); }});
  return rows;
}

// The row's name becomes the suffix of the test's name, so it must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Settings, NoWayAroundVerification, ::testing::ValuesIn(tlsRows()),
                         [](const auto& row) { return row.param.name; });

// ---- The state files ----------------------------------------------------------------------------

TEST(StateFiles, AreCreatedPrivateWhateverTheUmask) {
  ::umask(0);
  // With a umask of 0 the system strips no permission bits, so the modes found below are the ones
  // asked for when the files were created.
  TempDir dir;
  FaultServer server([](std::size_t, const std::string&, Connection& c) {
    c.send(FaultServer::answer(200, reliability::kFrozenAlert));
  });
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  auto options = testing_support::startHost(dir, testing_support::standardInfo());
  // The second check-in runs with the files of the first already there, so rewriting them is
  // covered as well as creating them.
  for (int i = 0; i < 2; ++i) {
    Kestrova::run();
    ASSERT_TRUE(testing_support::drainIdle(20s));
  }
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(options.state)) {
    if (!e.is_regular_file()) continue;
    files.push_back(e.path().filename().string());
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    // The mask 07777 also takes in the setuid, setgid and sticky bits, so exactly owner read and
    // write must be set and nothing else.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << e.path();
  }
  // The user defaults, the keychain database and the vendor identifier at least.
  EXPECT_GE(files.size(), 3u) << ::testing::PrintToString(files);
}

// ---- Opening a configuration's target ----------------------------------------------------------

TEST(OpeningTargets, NeverGoesThroughAShellWhateverTheTargetHolds) {
  TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  std::filesystem::current_path(dir.path());  // where an injected command would leave its mark
  const auto opener = dir / "opener";
  const auto log = dir / "argv";
  testing_support::writeFile(opener,
                             "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; "
                             "done; } > '" +
                                 log.string() + "'\n");
  ::chmod(opener.c_str(), 0755);
  auto& app = platform::UIApplication::sharedApplication();
  app.setSystemURLOpener(opener.string());

  // In the handed-over rows $IFS takes the place of a space, which a shell would expand but which
  // leaves no literal space in the target. The other rows must never start the opener.
  struct Case {
    std::string target;
    bool handedOver;
  } cases[] = {
      {"https://example.com/;touch$IFS'pwned';$(touch$IFS'pwned')", true},
      {"https://example.com/'$(touch$IFS'pwned')'&&touch$IFS'pwned'", true},
      {"mailto:a@b.c;touch$IFS'pwned'", true},
      {"itms-apps://x/$(touch$IFS'pwned')", true},
      {"https://example.com/`touch pwned`", false},
      {"https://example.com/|touch$IFS'pwned'", false},
      {"https://example.com/\ntouch pwned", false},
      {"-oProxyCommand=touch pwned", false},
      {"--help", false},
      {"$(touch pwned):x", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& kind : {"popup", "view"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind) + " " + c.target);
      // Clears the record of the case before; otherwise an old log could pass for a new launch.
      // Removing a file that is not there is no error.
      std::filesystem::remove(log);
      Dictionary ui{{"type", kind},
                    {"title", Dictionary{{"text", "Frozen"}}},
                    {"action_button",
                     Dictionary{{"title", Dictionary{{"text", "Update"}}}, {"target", c.target}}},
                    {"cancel_button", Dictionary{{"title", Dictionary{{"text", "Later"}}}}}};
      kestrova::RestrictionManager::saveConfiguration({{"frozen", true}, {"ui", ui}});
      ASSERT_TRUE(testing_support::drainIdle(10s));
      ASSERT_TRUE(kestrova::isRestrictionDisplayed);
      if (std::string(kind) == "popup") {
        ASSERT_TRUE(platform::tapAlertAction("Update"));
      } else {
        // The view is still up after its action button, so it takes a second tap to close, while
        // the alert closes with its one action.
        ASSERT_TRUE(platform::tapButton("actionButton"));
        ASSERT_TRUE(platform::tapButton("cancelButton"));
      }
      ASSERT_FALSE(kestrova::isRestrictionDisplayed);
      // The opener is a separate process. Without this wait the log could be missing or half
      // written, and its absence would prove nothing for the refused targets.
      ASSERT_TRUE(platform::UIApplication::waitForSystemURLOpeners(10s));
      // The request is recorded for refused targets too, which shows that the tap got as far as
      // asking to open this exact text.
      EXPECT_EQ(app.urlRequests().back().url, c.target);
      // One argument, equal to the target character for character.
      if (c.handedOver)
        EXPECT_EQ(testing_support::readFile(log), "1\n" + c.target + "\n");
      else
        EXPECT_FALSE(std::filesystem::exists(log));
      EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    }
  }
  // The shared application object outlives this test, while the script disappears with its folder.
  app.setSystemURLOpener(std::nullopt);
}

// ---- What the library writes -------------------------------------------------------------------

TEST(LogLines, NeverCarryTheDeveloperKeyOrTheDeviceId) {
  TempDir dir;
  const std::string key = "dev-key-SECRET-4242";
  // Answers that put the request's own words into what the library may describe: a body cut off
  // inside the key or the id, bad JSON right after them, and failures of every other kind.
  auto cutAfter = [](const std::string& request, const std::string& field) {
    // Without the blank line that ends the headers, the whole request is treated as the body.
    auto head = request.find("\r\n\r\n");
    std::string body = head == std::string::npos ? request : request.substr(head + 4);
    auto at = body.find("\"" + field + "\":\"");
    if (at == std::string::npos) return body;
    // The pattern searched for is the field's name plus four characters, so for device_id the
    // value starts 13 after the match. The search finds its closing quote, and the cut leaves that
    // quote out, ending the JSON inside an open string.
    auto end = body.find('"', at + field.size() + 4);
    return body.substr(0, end);
  };
  // Answers are chosen by arrival order, so this relies on the check-ins running one at a time.
  // Requests after the sixth are the uploads asked for by case 5.
  FaultServer server([&](std::size_t index, const std::string& request, Connection& c) {
    switch (index) {
      case 0:
        c.send(FaultServer::answer(200, cutAfter(request, "developer_key")));
        break;
      case 1:
        c.send(FaultServer::answer(200, cutAfter(request, "device_id")));
        break;
      case 2:
        // Closes the string and then adds a stray word, so parsing fails just after the key.
        c.send(FaultServer::answer(200, cutAfter(request, "developer_key") + "\" x"));
        break;
      case 3:
        // A raw control character is not allowed inside a JSON string, so parsing fails just after
        // the id.
        c.send(FaultServer::answer(200, cutAfter(request, "device_id") + "\x01\""));
        break;
      case 4:
        // Echoes the entire request, headers included, as the body of a server error.
        c.send(FaultServer::answer(500, request));
        break;
      case 5:
        c.send(FaultServer::answer(
            200, R"({"frozen":true,"needs_available_fonts":true,"needs_app_icon":true,)"
                 R"("ui":{"type":"popup","title":{"text":"T"}}})"));
        break;
      default:
        c.reset();  // the uploads fail on the wire
    }
  });
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  Dictionary info = testing_support::standardInfo();
  info["KestrovaKey"] = key;
  info["CFBundleIcons"] = Dictionary{
      {"CFBundlePrimaryIcon", Dictionary{{"CFBundleIconFiles", platform::Array{"Icon"}}}}};
  auto options = testing_support::startHost(dir, info);
  std::filesystem::copy_file(
      std::filesystem::path(KESTROVA_SOURCE_DIR) / "examples" / "DemoApp" / "AppIcon60x60@2x.png",
      options.bundle / "Icon@2x.png");

  std::string err;
  const std::string out = reliability::captured(
      [] {
        // Six runs for cases 0 to 5, each drained before the next so that the order of the answers
        // holds.
        for (int i = 0; i < 6; ++i) {
          Kestrova::run();
          EXPECT_TRUE(testing_support::drainIdle(20s));
        }
      },
      &err);
  const std::string id = kestrova::deviceIdentifier();
  const std::string written = out + err;
  ASSERT_GE(server.requests().size(), 6u);
  // Confirms that the key really travelled in the request; otherwise its absence from the output
  // would mean nothing.
  ASSERT_NE(server.requests()[0].find(key), std::string::npos) << "the key was sent";
  EXPECT_EQ(written.find(key), std::string::npos) << written;
  EXPECT_EQ(written.find(id), std::string::npos) << written;
  // Not even the start of them.
  EXPECT_EQ(written.find(key.substr(0, 10)), std::string::npos) << written;
  // A shortened form would escape the search for the full id, so its first eight characters are
  // looked for as well.
  EXPECT_EQ(written.find(id.substr(0, 8)), std::string::npos) << written;
  // Shows that a parsing error was in fact described in the output, so the searches above had
  // relevant text to look through.
  EXPECT_NE(written.find("JSON could not be serialized because of error:"), std::string::npos);
}

}  // namespace
