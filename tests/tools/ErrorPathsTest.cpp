// Every way the kestrova command refuses what it is given, as one table: the arguments (with
// fixtures from a temporary folder), the exit status, and the line that says what is wrong.
// Help and the version go to standard output with status 0; every refusal goes to standard
// error with status 2 and leaves standard output empty.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/Child.hpp"
#include "support/Support.hpp"

using testing_support::TempDir;

namespace {

struct Case {
  std::vector<std::string> args;  // after the program; "{dir}" and "{busy}" are filled in
  int status;
  std::string message;  // a part of standard error (or of standard output when status is 0)
};

// A socket listening on a loopback port, so that the port is in use.
class BusyPort {
 public:
  BusyPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~BusyPort() { ::close(fd_); }
  BusyPort(const BusyPort&) = delete;
  BusyPort& operator=(const BusyPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

std::string fill(std::string s, const std::string& dir, int busy) {
  for (auto [key, value] :
       {std::pair<std::string, std::string>{"{dir}", dir}, {"{busy}", std::to_string(busy)}})
    for (auto at = s.find(key); at != std::string::npos; at = s.find(key))
      s.replace(at, key.size(), value);
  return s;
}

// The fixtures the cases name.
void makeFixtures(const TempDir& dir) {
  using testing_support::writeFile;
  testing_support::writeInfoPlist(dir / "App", testing_support::standardInfo());
  std::filesystem::create_directories(dir / "NoInfo");
  std::filesystem::create_directories(dir / "Garbage");
  writeFile(dir / "Garbage" / "Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>");
  std::filesystem::create_directories(dir / "ListRoot");
  writeFile(dir / "ListRoot" / "Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
  writeFile(dir / "afile", "x");
  writeFile(dir / "broken.json", "{\"rules\": [\n  {\"app_version\": \"1.0\",,}\n]}");
  writeFile(dir / "misspelt.json", R"({"rules":[{"app_versoin":"1.0","configuration":{}}]})");
  writeFile(dir / "notalist.json", R"({"rules":{"app_version":"1.0"}})");
  writeFile(dir / "number.json", R"({"rules":[{"app_version":2}]})");
  writeFile(dir / "config.json", R"({"type":"popup","title":{"text":"T"}})");
  writeFile(dir / "cert.pem", "not a certificate");
}

TEST(ToolErrorPaths, EachRefusalSaysWhatIsWrongWithStatusTwo) {
  TempDir dir;
  makeFixtures(dir);
  BusyPort busy;
  ASSERT_NE(busy.port(), 0);
  const std::vector<Case> cases = {
      // The command itself.
      {{}, 2, "usage: kestrova <command>"},
      {{"frobnicate"}, 2, "kestrova: unknown command 'frobnicate'"},
      {{"help", "frobnicate"}, 2, "kestrova help: unknown command 'frobnicate'"},
      {{"help", "app", "serve"}, 2, "kestrova help: takes one command name"},
      // app
      {{"app", "--log-level", "loud"}, 2, "kestrova app: unknown log level 'loud'"},
      {{"app", "--vendor-id", "not-a-uuid"}, 2, "--vendor-id takes a UUID or none"},
      {{"app", "--screen", "0x100"}, 2, "--screen takes WxH in points"},
      {{"app", "--timeout-ms", "soon"}, 2, "--timeout-ms takes 1 to 3600000"},
      {{"app", "jump"}, 2, "unknown step 'jump'"},
      {{"app", "wait:later"}, 2, "unknown step 'wait:later'"},
      {{"app", "--report"}, 2, "--report needs a value"},
      {{"app", "--frobnicate", "x"}, 2, "unknown option '--frobnicate'"},
      {{"app", "--bundle", "{dir}/Missing"}, 2, "the bundle folder {dir}/Missing does not exist"},
      {{"app", "--bundle", "{dir}/afile"}, 2, "the bundle {dir}/afile is not a folder"},
      {{"app", "--bundle", "{dir}/NoInfo"},
       2,
       "{dir}/NoInfo/Info.plist: No such file or directory"},
      {{"app", "--bundle", "{dir}/Garbage"},
       2,
       "{dir}/Garbage/Info.plist: not a property list (XML or binary) that can be read"},
      {{"app", "--bundle", "{dir}/ListRoot"},
       2,
       "{dir}/ListRoot/Info.plist: its root is not a dictionary"},
      {{"app", "--bundle", "{dir}/App", "--service", "http://example.com/api/"},
       2,
       "--service cannot be used: plain http is allowed only for a loopback host"},
      {{"app", "--bundle", "{dir}/App", "--service", "ftp://127.0.0.1/api/"},
       2,
       "--service cannot be used: it is not an absolute http or https address"},
      {{"app", "--bundle", "{dir}/App", "--service", "https://user:secret@127.0.0.1/api/"},
       2,
       "--service cannot be used: it carries credentials"},
      {{"app", "--bundle", "{dir}/App", "--service", "https://127.0.0.1/api/?x=1"},
       2,
       "--service cannot be used: it has a query or a fragment"},
      {{"app", "--bundle", "{dir}/App", "--state", "{dir}/afile/State"},
       2,
       "the state folder {dir}/afile/State cannot be made: Not a directory"},
      // serve
      {{"serve", "--port", "70000"}, 2, "--port takes 0 to 65535, not '70000'"},
      {{"serve", "--port", "http"}, 2, "--port takes 0 to 65535"},
      {{"serve", "--host", "0.0.0.0"}, 2, "0.0.0.0 is not a loopback address"},
      {{"serve", "--port", "{busy}"}, 2, "port {busy} on 127.0.0.1 is in use by another program"},
      {{"serve", "--rules", "{dir}/missing.json"},
       2,
       "the rules file {dir}/missing.json: No such file or directory"},
      {{"serve", "--rules", "{dir}"}, 2, "the rules file {dir}: is a folder, not a file"},
      {{"serve", "--rules", "{dir}/broken.json"},
       2,
       "the rules file {dir}/broken.json: not JSON: parse error at line 2, column 25"},
      {{"serve", "--rules", "{dir}/misspelt.json"},
       2,
       "$.rules[0].app_versoin: unknown key (a rule has app_bundle_id, app_version"},
      {{"serve", "--rules", "{dir}/notalist.json"},
       2,
       "$.rules: a dictionary where a list is expected"},
      {{"serve", "--rules", "{dir}/number.json"},
       2,
       "$.rules[0].app_version: a number where text is expected"},
      {{"serve", "--record", "{dir}/afile/rec"},
       2,
       "the record folder {dir}/afile/rec cannot be made: Not a directory"},
      {{"serve", "--record-max", "5"}, 2, "--record-max takes a size of at least 1K"},
      {{"serve", "--record-max", "lots"}, 2, "--record-max takes a size of at least 1K"},
      {{"serve", "--tls-cert", "{dir}/cert.pem"}, 2, "--tls-cert and --tls-key go together"},
      {{"serve", "--tls-cert", "{dir}/none.pem", "--tls-key", "{dir}/cert.pem"},
       2,
       "the TLS file {dir}/none.pem: No such file or directory"},
      {{"serve", "--tls-cert", "{dir}/cert.pem", "--tls-key", "{dir}/cert.pem"},
       2,
       "cannot be used (not PEM, or not a pair)"},
      {{"serve", "--rules"}, 2, "--rules needs a value"},
      // preview
      {{"preview", "{dir}/config.json"}, 2, "--out FILE.png is missing"},
      {{"preview", "--out", "{dir}/x.png"}, 2, "which configuration?"},
      {{"preview", "{dir}/config.json", "--out", "{dir}/x.jpg"},
       2,
       "--out {dir}/x.jpg: the picture is a PNG, so the name ends in .png"},
      {{"preview", "{dir}/config.json", "--out", "{dir}/Missing/x.png"},
       2,
       "--out {dir}/Missing/x.png: the folder {dir}/Missing does not exist"},
      {{"preview", "{dir}/missing.json", "--out", "{dir}/x.png"},
       2,
       "{dir}/missing.json: No such file or directory"},
      {{"preview", "{dir}/config.json", "--out", "{dir}/x.png", "--screen", "10"},
       2,
       "--screen takes WxH in points"},
      // check
      {{"check"}, 2, "which file?"},
      {{"check", "{dir}/missing.json"}, 2, "{dir}/missing.json: No such file or directory"},
      {{"check", "{dir}/config.json", "{dir}/config.json"}, 2, "unexpected argument"},
      {{"check", "--screen", "0x0", "{dir}/config.json"}, 2, "--screen takes WxH in points"},
      // demo
      {{"demo", "--out"}, 2, "--out needs a folder"},
      {{"demo", "now"}, 2, "unexpected argument 'now'"},
  };
  const std::string d = dir.path().string();
  for (const auto& c : cases) {
    std::vector<std::string> argv = {KESTROVA_TOOL_PATH};
    std::string shown;
    for (const auto& a : c.args) {
      argv.push_back(fill(a, d, busy.port()));
      shown += " " + a;
    }
    auto r = testing_support::run(argv);
    const std::string message = fill(c.message, d, busy.port());
    EXPECT_EQ(r.status, c.status) << "kestrova" << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos)
        << "kestrova" << shown << "\nwanted: " << message << "\ngot: " << r.err;
    EXPECT_EQ(r.out, "") << "kestrova" << shown;
    // One line for the reason (two when it ends in how to get help); no secret echoed.
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), c.args.empty() ? 20 : 2) << shown;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << shown;
  }
}

TEST(ToolErrorPaths, HelpAndTheVersionGoToStandardOutput) {
  const std::vector<Case> cases = {
      {{"--version"}, 0, "kestrova 1."},
      {{"--help"}, 0, "commands:\n  app"},
      {{"help"}, 0, "Each command takes --help."},
      {{"help", "app"}, 0, "usage: kestrova app [OPTIONS] [STEP...]"},
      {{"help", "serve"}, 0, "--record-max SIZE"},
      {{"help", "preview"}, 0, "usage: kestrova preview CONFIG.json --out FILE.png"},
      {{"help", "check"}, 0, "usage: kestrova check [--screen WxH] FILE|-"},
      {{"help", "demo"}, 0, "usage: kestrova demo [--out DIR]"},
      {{"app", "--help"}, 0, "usage: kestrova app"},
      {{"serve", "--port", "1", "--help"}, 0, "usage: kestrova serve"},
      {{"preview", "-h"}, 0, "usage: kestrova preview"},
      {{"check", "--help"}, 0, "usage: kestrova check"},
      {{"demo", "--help"}, 0, "usage: kestrova demo"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {KESTROVA_TOOL_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = testing_support::run(argv);
    const std::string shown = c.args.empty() ? "" : c.args[0];
    EXPECT_EQ(r.status, 0) << shown << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << shown << "\n" << r.out;
    EXPECT_EQ(r.err, "") << shown;
  }
}

}  // namespace
