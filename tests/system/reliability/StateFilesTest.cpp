// The state folder damaged between launches, or full: the user-defaults file and the keychain
// database cut short, emptied, filled with garbage or replaced by a folder; a locked keychain; a
// disk that refuses the write; a FIFO, a socket or a device in place of a file; a folder that
// cannot be written. Every check-in still ends in one outcome, and what was stored stays as it
// was unless a new configuration replaces it.

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <regex>
#include <tuple>

#include "FaultServer.hpp"
#include "Fixture.hpp"
#include "context/DeviceIdentifier.hpp"
#include "context/KeychainStore.hpp"
#include "kestrova/Kestrova.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/security/KeychainBackend.hpp"
#include "platform/security/Security.hpp"
#include "restriction/RestrictionManager.hpp"
#include "support/Child.hpp"
#include "support/SelfChild.hpp"

using kestrova::Kestrova;
using kestrova::RestrictionManager;
using platform::Dictionary;
using platform::Value;
using reliability::Connection;
using reliability::FaultServer;
using testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

const std::regex kUUID("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

// What a damaged path holds: its bytes, or "<folder>".
std::string contentOf(const std::filesystem::path& p) {
  if (std::filesystem::is_directory(p)) return "<folder>";
  return testing_support::readFile(p);
}

std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The user-defaults file of an earlier launch that kept a frozen alert for the running version.
std::string goodDefaultsFile() {
  Dictionary values{
      {RestrictionManager::kConfigurationKey, reliability::json(reliability::kFrozenAlert)},
      {RestrictionManager::kConfigurationVersionKey,
       Value(Dictionary{{"CFBundleShortVersionString", "2.3.0"}, {"CFBundleVersion", "230"}})}};
  return platform::PropertyList::write(Value(values), platform::PropertyList::Format::Binary)
      .value();
}

struct Damage {
  std::string name;
  // Damages path, whose intact content is good.
  std::function<void(const std::filesystem::path& path, const std::string& good)> apply;
  bool needsNonRoot = false;  // a permission that root does not feel
};

void PrintTo(const Damage& d, std::ostream* os) {
  *os << d.name;
}

const Damage kCutShort{"CutShort", [](const std::filesystem::path& p, const std::string& good) {
                         testing_support::writeFile(p, good.substr(0, good.size() / 2));
                       }};
const Damage kEmptied{"Emptied", [](const std::filesystem::path& p, const std::string&) {
                        testing_support::writeFile(p, "");
                      }};
const Damage kGarbage{"Garbage", [](const std::filesystem::path& p, const std::string& good) {
                        std::string bytes = good;
                        for (std::size_t i = 0; i < bytes.size(); ++i)
                          bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
                        testing_support::writeFile(p, bytes);
                      }};
const Damage kFolderInPlace{"FolderInPlace",
                            [](const std::filesystem::path& p, const std::string&) {
                              std::filesystem::remove(p);
                              std::filesystem::create_directories(p / "inside");
                            }};
const Damage kDeepXml{"DeepXml", [](const std::filesystem::path& p, const std::string&) {
                        testing_support::writeFile(p, reliability::deepXmlPlist(200000));
                      }};
const Damage kBinaryBomb{"BinaryThatExpandsExponentially",
                         [](const std::filesystem::path& p, const std::string&) {
                           testing_support::writeFile(p, reliability::binaryArrayChain(48, 2));
                         }};
const Damage kNoPermission{"NoPermission",
                           [](const std::filesystem::path& p, const std::string& good) {
                             testing_support::writeFile(p, good);
                             ::chmod(p.c_str(), 0);
                           },
                           true};

// ---- The user-defaults file --------------------------------------------------------------------

class DamagedDefaults : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedDefaults, ReadsAsNothingStoredAndIsReplacedByTheNextConfiguration) {
  const Damage& damage = GetParam();
  if (damage.needsNonRoot && ::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
  TempDir dir;
  FaultServer server([](std::size_t index, const std::string&, Connection& c) {
    c.send(index == 0 ? FaultServer::answer(500, "")
                      : FaultServer::answer(200, reliability::kFrozenAlert));
  });
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  testing_support::startHost(dir, testing_support::standardInfo());
  const auto file = platform::UserDefaults::standardDomainPath();
  damage.apply(file, goodDefaultsFile());
  const std::string damaged = contentOf(file);

  const std::string out = reliability::captured([] {
    Kestrova::run();  // offline: the stored freeze cannot be read
    EXPECT_TRUE(testing_support::drainIdle(20s));
  });
  EXPECT_EQ(out, reliability::errorLine("Response status code was unacceptable: 500.") +
                     reliability::infoLine("No local configuration found"));
  EXPECT_TRUE(reliability::alertTitles().empty());
  EXPECT_EQ(contentOf(file), damaged) << "reading changed the damaged file";

  Kestrova::run();  // online again: a new freeze arrives
  ASSERT_TRUE(testing_support::drainIdle(20s));
  EXPECT_EQ(reliability::alertTitles(), std::vector<std::string>{"Update required"});
  if (damage.name == "FolderInPlace") {
    EXPECT_EQ(contentOf(file), damaged) << "a folder in the file's place is not removed";
  } else {
    EXPECT_EQ(reliability::storedConfiguration(file), reliability::json(reliability::kFrozenAlert));
  }
  for (const auto& name : entries(file.parent_path()))
    EXPECT_FALSE(name.starts_with(".")) << "temporary file left behind: " << name;
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedDefaults,
                         ::testing::Values(kCutShort, kEmptied, kGarbage, kFolderInPlace, kDeepXml,
                                           kBinaryBomb, kNoPermission),
                         [](const auto& row) { return row.param.name; });

// A file from elsewhere (or damaged) can hold values that read well but that the file's writer
// could not write as read: text that is not UTF-8, a date past the end of the range. The next
// write must still leave a file that the next launch can read, with the new configuration.
struct ForeignValue {
  std::string name;
  std::string object;  // one binary object, stored under "other"
};

void PrintTo(const ForeignValue& r, std::ostream* os) {
  *os << r.name;
}

class ForeignValueInTheFile : public ::testing::TestWithParam<ForeignValue> {};

TEST_P(ForeignValueInTheFile, TheFileWrittenOverItIsReadableAtTheNextLaunch) {
  TempDir dir;
  FaultServer server([](std::size_t, const std::string&, Connection& c) {
    c.send(FaultServer::answer(200, reliability::kFrozenAlert));
  });
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  testing_support::startHost(dir, testing_support::standardInfo());
  const auto file = platform::UserDefaults::standardDomainPath();
  // {"other": the value}: a dictionary, its key, the value.
  const std::string objects = std::string("\xD1\x01\x02", 3) + "\x55other" + GetParam().object;
  const std::string table{8, 8 + 3, 8 + 3 + 6};
  std::string trailer(32, '\0');
  trailer[6] = 1;   // offset size
  trailer[7] = 1;   // reference size
  trailer[15] = 3;  // objects
  trailer[31] = static_cast<char>(8 + objects.size());
  testing_support::writeFile(file, "bplist00" + objects + table + trailer);
  ASSERT_TRUE(platform::UserDefaults(std::make_shared<platform::PropertyListFileDomain>(file))
                  .objectForKey("other"));

  Kestrova::run();
  ASSERT_TRUE(testing_support::drainIdle(20s));
  EXPECT_EQ(reliability::alertTitles(), std::vector<std::string>{"Update required"});
  EXPECT_EQ(reliability::storedConfiguration(file), reliability::json(reliability::kFrozenAlert))
      << "the new configuration did not reach the file, or the file cannot be read";
}

INSTANTIATE_TEST_SUITE_P(
    Values, ForeignValueInTheFile,
    ::testing::Values(
        ForeignValue{"TextNotUTF8", "\x55\xF4itle"},
        // -2147483648.5 seconds from 2001: half a second before the first one the writer takes.
        ForeignValue{"DatePastTheRange", std::string("\x33\xC1\xE0\x00\x00\x00\x10\x00\x00", 9)}),
    [](const auto& row) { return row.param.name; });

// What the file can hold is what can be read back: a configuration of more values than a list may
// hold is not stored (the one before it stays, and is what is applied); a large one that fits is
// read back whole at the next launch.
TEST(LargeConfiguration, IsStoredOnlyWhenTheNextLaunchCanReadItBack) {
  TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  const auto file = platform::UserDefaults::standardDomainPath();
  auto withPadding = [](std::size_t values) {
    Dictionary c = *reliability::json(reliability::kFrozenAlert).dictionary();
    c["padding"] = platform::Array(values, Value(1));
    return c;
  };
  const Dictionary fits = withPadding(100000);
  RestrictionManager::saveConfiguration(fits);
  ASSERT_TRUE(testing_support::drainIdle(20s));
  EXPECT_EQ(reliability::storedConfiguration(file), Value(fits));

  RestrictionManager::saveConfiguration(withPadding(platform::PropertyList::kMaxNodes));
  ASSERT_TRUE(testing_support::drainIdle(20s));
  EXPECT_EQ(reliability::storedConfiguration(file), Value(fits));
}

// JSON can carry U+0000 in text, which the file cannot: the rest of the text is kept.
TEST(TextWithNul, KeepsWhatFollowsTheNulAtTheNextLaunch) {
  TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  auto configuration = platform::JSONSerialization::read(
      R"({"frozen":true,"ui":{"type":"popup","title":{"text":"Update\u0000required"}}})", nullptr);
  ASSERT_TRUE(configuration && configuration->isDictionary());
  RestrictionManager::saveConfiguration(*configuration->dictionary());
  ASSERT_TRUE(testing_support::drainIdle(20s));
  EXPECT_EQ(reliability::alertTitles(),
            std::vector<std::string>{std::string("Update\0required", 15)});
  auto stored = reliability::storedConfiguration(platform::UserDefaults::standardDomainPath());
  ASSERT_TRUE(stored);
  const Value* title = stored->find("ui")->find("title")->find("text");
  ASSERT_TRUE(title && title->string());
  EXPECT_EQ(*title->string(), "Update\xEF\xBF\xBDrequired");
}

// Child: stores a configuration whose file is larger than the file-size limit allows.
TEST(StateFilesChild, DISABLED_SaveOnAFullDisk) {
  const char* dir = std::getenv("RELIABILITY_DIR");
  ASSERT_TRUE(dir);
  kestrova::host::Options options;
  options.bundle = std::filesystem::path(dir) / "App";
  options.state = std::filesystem::path(dir) / "State";
  kestrova::host::start(options);
  // Past the limit a write fails with EFBIG, as on a full disk; the signal would end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{64 * 1024, 64 * 1024};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

  auto configuration = reliability::json(reliability::kFrozenAlert);
  Dictionary ui = *configuration.find("ui")->dictionary();
  ui["title"] = Dictionary{{"text", "Bigger than the disk"}};
  ui["message"] = Dictionary{{"text", std::string(256 * 1024, 'm')}};
  RestrictionManager::saveConfiguration({{"frozen", true}, {"ui", ui}});
  ASSERT_TRUE(kestrova::host::drain(20s));
  for (const auto& title : reliability::alertTitles())
    std::printf("\nshown=%s\n", title.c_str());
  std::fflush(stdout);
}

TEST(FullDisk, TheOldFileStaysWholeAndTheNewConfigurationIsStillShown) {
  TempDir dir;
  auto options = testing_support::startHost(dir, testing_support::standardInfo());
  const auto file = platform::UserDefaults::standardDomainPath();
  testing_support::writeFile(file, goodDefaultsFile());
  const auto before = entries(options.state);

  testing_support::Child child(
      testing_support::selfTestCaseArgv("StateFilesChild.DISABLED_SaveOnAFullDisk"),
      {"RELIABILITY_DIR=" + dir.path().string()});
  ASSERT_EQ(child.wait(60s), 0) << child.out() << child.err();
  EXPECT_EQ(testing_support::valuesNamed(child.out(), "shown"),
            std::vector<std::string>{"Bigger than the disk"});
  EXPECT_EQ(testing_support::readFile(file), goodDefaultsFile());
  EXPECT_EQ(entries(options.state), before) << "a temporary file was left behind";
}

// ---- The keychain ------------------------------------------------------------------------------

struct KeychainRow {
  Damage damage;     // of the database file; "Locked": the keychain is locked instead
  bool keepsId;      // both check-ins carry the id stored before
  bool sameIdTwice;  // the two check-ins carry one id
};

void PrintTo(const KeychainRow& r, std::ostream* os) {
  *os << r.damage.name;
}

class DamagedKeychain : public ::testing::TestWithParam<KeychainRow> {};

TEST_P(DamagedKeychain, EveryCheckInStillCarriesAnIdAndEndsInOneOutcome) {
  const KeychainRow& row = GetParam();
  TempDir dir;
  FaultServer server([](std::size_t, const std::string&, Connection& c) {
    c.send(FaultServer::answer(200, R"({"frozen":false})"));
  });
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  auto options = testing_support::startHost(dir, testing_support::standardInfo());
  const auto db = options.state / platform::kKeychainDatabaseName;

  // An earlier launch stored an id; its connection is closed again, as at the end of a process.
  std::string stored;
  {
    platform::setKeychainBackend(platform::makeSQLiteKeychain(db));
    stored = kestrova::deviceIdentifier();
    platform::setKeychainBackend(nullptr);
  }
  const bool locked = row.damage.name == "Locked";
  if (locked)
    platform::setKeychainLocked(true);
  else
    row.damage.apply(db, testing_support::readFile(db));
  const std::string damaged = locked ? std::string() : contentOf(db);

  const std::string out = reliability::captured([] {
    for (int i = 0; i < 2; ++i) {
      Kestrova::run();
      EXPECT_TRUE(testing_support::drainIdle(20s));
    }
  });
  EXPECT_EQ(out, reliability::infoLine("Active version detected") +
                     reliability::infoLine("Active version detected"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string first = reliability::fieldOf(requests[0], "device_id");
  const std::string second = reliability::fieldOf(requests[1], "device_id");
  EXPECT_TRUE(std::regex_match(first, kUUID)) << first;
  EXPECT_TRUE(std::regex_match(second, kUUID)) << second;
  EXPECT_EQ(first == second, row.sameIdTwice);
  if (row.keepsId) {
    EXPECT_EQ(second, stored);
  }

  if (locked) {
    platform::setKeychainLocked(false);
    EXPECT_EQ(kestrova::deviceIdentifier(), stored) << "the locked keychain lost the stored id";
  } else if (row.damage.name != "Emptied") {
    EXPECT_EQ(contentOf(db), damaged) << "the damaged database was overwritten";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedKeychain,
    ::testing::Values(
        // Locked: fresh ids while locked are not stored; the first is made while locked.
        KeychainRow{Damage{"Locked", {}}, false, false},
        // An empty file is a new database: the id made then is kept from there on.
        KeychainRow{kEmptied, false, true}, KeychainRow{kCutShort, false, false},
        KeychainRow{kGarbage, false, false}, KeychainRow{kFolderInPlace, false, false}),
    [](const auto& row) { return row.param.damage.name; });

// ---- The vendor identifier ---------------------------------------------------------------------

class DamagedVendorIdentifier : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedVendorIdentifier, IsReplacedOrLeftOutAndNeverStopsTheCheckIn) {
  const Damage& damage = GetParam();
  TempDir dir;
  FaultServer server([](std::size_t, const std::string&, Connection& c) {
    c.send(FaultServer::answer(200, R"({"frozen":false})"));
  });
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  auto options = testing_support::startHost(dir, testing_support::standardInfo());
  const auto file = options.state / "VendorIdentifier-com.example";
  damage.apply(file, "6F0C1C3A-3C55-4A43-9E0A-6C1D1C9B0E57");
  const std::string damaged = contentOf(file);

  for (int i = 0; i < 2; ++i) {
    Kestrova::run();
    ASSERT_TRUE(testing_support::drainIdle(20s));
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string first = reliability::fieldOf(requests[0], "idfv");
  EXPECT_EQ(reliability::fieldOf(requests[1], "idfv"), first);
  if (damage.name == "FolderInPlace") {
    EXPECT_EQ(first, "") << "no identifier can be kept";
    EXPECT_EQ(contentOf(file), damaged);
  } else {
    EXPECT_TRUE(std::regex_match(first, kUUID)) << first;
    EXPECT_EQ(testing_support::readFile(file), first) << "the new identifier is kept";
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedVendorIdentifier,
                         ::testing::Values(kCutShort, kEmptied, kGarbage, kFolderInPlace),
                         [](const auto& row) { return row.param.name; });

// ---- Not a file at all --------------------------------------------------------------------------

// What stands in a file's place: a FIFO (opening it to read waits for a writer), a socket, or a
// device (the zero device; a link to it where making device nodes is not allowed).
enum class Kind { fifo, socket, device };

std::string kindName(Kind k) {
  return k == Kind::fifo ? "Fifo" : k == Kind::socket ? "Socket" : "Device";
}

void makeSpecial(const std::filesystem::path& path, Kind kind) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::remove(path);
  switch (kind) {
    case Kind::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
      break;
    case Kind::socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.string().size(), sizeof address.sun_path);
      std::strcpy(address.sun_path, path.c_str());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
          << std::strerror(errno);
      ::close(fd);  // the socket file stays
      break;
    }
    case Kind::device:
      if (::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) != 0)
        std::filesystem::create_symlink("/dev/zero", path);
      break;
  }
}

bool isSpecial(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Where it stands, relative to the test's folder.
enum class Place { infoPlist, defaults, vendorIdentifier, keychain, journal, log, sharedMemory };

struct SpecialRow {
  Place place;
  std::string placeName;
  std::string path;
  Kind kind;
};

void PrintTo(const SpecialRow& r, std::ostream* os) {
  *os << r.placeName << kindName(r.kind);
}

std::vector<SpecialRow> specialRows() {
  const std::vector<std::tuple<Place, std::string, std::string>> places = {
      {Place::infoPlist, "InfoPlist", "App/Info.plist"},
      {Place::defaults, "UserDefaults", "State/com.example.demo.plist"},
      {Place::vendorIdentifier, "VendorIdentifier", "State/VendorIdentifier-com.example"},
      {Place::keychain, "Keychain", "State/keychain.db"},
      {Place::journal, "KeychainJournal", "State/keychain.db-journal"},
      {Place::log, "KeychainLog", "State/keychain.db-wal"},
      {Place::sharedMemory, "KeychainSharedMemory", "State/keychain.db-shm"}};
  std::vector<SpecialRow> rows;
  for (const auto& [place, name, path] : places)
    for (Kind kind : {Kind::fifo, Kind::socket, Kind::device})
      rows.push_back({place, name, path, kind});
  return rows;
}

// Makes every write below folder fail for this process, as on a read-only mount: a read-only
// bind mount in a mount namespace of its own where the kernel allows that (root, one thread);
// otherwise, as root, the process becomes nobody, for whom the parent made the folder and its
// files read-only; otherwise those modes alone. Says which.
std::string makeReadOnly(const std::filesystem::path& folder) {
  if (::unshare(CLONE_NEWNS) == 0 &&
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
      ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
    return "read-only mount";
  if (::geteuid() == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
      return "failed";
    return "nobody";
  }
  return "modes";
}

// Child: one launch of the app in RELIABILITY_DIR (bundle App, state State) against the service
// in KESTROVA_SERVICE_URL; prints the alerts shown. With RELIABILITY_READ_ONLY, the state folder
// cannot be written.
TEST(StateFilesChild, DISABLED_LaunchOnce) {
  const char* dir = std::getenv("RELIABILITY_DIR");
  ASSERT_TRUE(dir);
  kestrova::host::Options options;
  options.bundle = std::filesystem::path(dir) / "App";
  options.state = std::filesystem::path(dir) / "State";
  if (std::getenv("RELIABILITY_READ_ONLY")) {
    const std::string how = makeReadOnly(options.state);
    ASSERT_NE(how, "failed");
    std::printf("\nreadOnly=%s\n", how.c_str());
  }
  kestrova::host::start(options);
  Kestrova::run();
  ASSERT_TRUE(kestrova::host::drain(20s));
  for (const auto& title : reliability::alertTitles())
    std::printf("\nshown=%s\n", title.c_str());
  std::fflush(stdout);
}

class NotARegularFile : public ::testing::TestWithParam<SpecialRow> {};

TEST_P(NotARegularFile, ReadsAsMissingAtOnceAndNothingWaitsOnIt) {
  const SpecialRow& row = GetParam();
  TempDir dir;
  FaultServer server([](std::size_t, const std::string&, Connection& c) {
    c.send(FaultServer::answer(200, reliability::kFrozenAlert));
  });
  testing_support::writeInfoPlist(dir / "App", testing_support::standardInfo());
  std::filesystem::create_directories(dir / "State");
  if (row.place == Place::log || row.place == Place::sharedMemory) {
    // A database in write-ahead-log mode, as an earlier launch left it.
    auto keychain = platform::makeSQLiteKeychain(dir / "State" / platform::kKeychainDatabaseName);
    ASSERT_EQ(keychain->add({"other.app", {1}, {1}, "ak", "", {2}}), platform::errSecSuccess);
  }
  const auto path = dir / row.path;
  makeSpecial(path, row.kind);

  testing_support::Child child(
      testing_support::selfTestCaseArgv("StateFilesChild.DISABLED_LaunchOnce"),
      {"RELIABILITY_DIR=" + dir.path().string(), "KESTROVA_SERVICE_URL=" + server.baseURL()});
  const auto status = child.wait(30s);
  ASSERT_TRUE(status) << "the launch is still waiting on the " << kindName(row.kind);
  ASSERT_EQ(*status, 0) << child.out() << child.err();

  const auto requests = server.requests();
  if (row.place == Place::infoPlist) {
    // As a missing Info.plist: the missing-key line, no check-in.
    EXPECT_NE(child.err().find("Missing KestrovaKey"), std::string::npos) << child.err();
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(isSpecial(path));
    return;
  }
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(std::regex_match(reliability::fieldOf(requests[0], "device_id"), kUUID));
  EXPECT_EQ(testing_support::valuesNamed(child.out(), "shown"),
            std::vector<std::string>{"Update required"});
  const std::string idfv = reliability::fieldOf(requests[0], "idfv");
  switch (row.place) {
    case Place::defaults:  // as a damaged file: replaced by the new configuration
      EXPECT_EQ(reliability::storedConfiguration(path),
                reliability::json(reliability::kFrozenAlert));
      break;
    case Place::vendorIdentifier:  // as a damaged file: replaced by a new identifier
      EXPECT_TRUE(std::regex_match(idfv, kUUID)) << idfv;
      EXPECT_EQ(testing_support::readFile(path), idfv);
      break;
    default:  // the keychain cannot be used, and what stands there is left alone
      EXPECT_TRUE(std::regex_match(idfv, kUUID)) << idfv;
      EXPECT_TRUE(isSpecial(path));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Places, NotARegularFile, ::testing::ValuesIn(specialRows()),
                         [](const auto& row) {
                           return row.param.placeName + kindName(row.param.kind);
                         });

// ---- A folder that cannot be written
// --------------------------------------------------------------

// The state folder as an earlier launch left it can be read but not written: its log and its
// index still there (a process never closes the keychain), or closed cleanly (only the database
// file), or the keychain's log a link to nowhere. Each launch finds the stored id, the vendor
// identifier and the stored freeze again; nothing is changed or added.
enum class Unwritable { readOnly, readOnlyClosedCleanly, logLinkToNowhere };

struct UnwritableRow {
  std::string name;
  Unwritable how;
};

void PrintTo(const UnwritableRow& r, std::ostream* os) {
  *os << r.name;
}

std::map<std::string, std::string> contentsOf(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] =
        e.is_symlink() ? "-> " + std::filesystem::read_symlink(e.path()).string()
                       : testing_support::readFile(e.path());
  return out;
}

class UnwritableStateFolder : public ::testing::TestWithParam<UnwritableRow> {};

TEST_P(UnwritableStateFolder, StillGivesTheStoredIdAndConfiguration) {
  const UnwritableRow& row = GetParam();
  TempDir dir;
  // The first launch stores a freeze; the service is unreachable afterwards.
  FaultServer server([](std::size_t index, const std::string&, Connection& c) {
    c.send(index == 0 ? FaultServer::answer(200, reliability::kFrozenAlert)
                      : FaultServer::answer(500, ""));
  });
  testing_support::writeInfoPlist(dir / "App", testing_support::standardInfo());
  const auto state = dir / "State";
  auto launch = [&](bool readOnly) {
    std::vector<std::string> env = {"RELIABILITY_DIR=" + dir.path().string(),
                                    "KESTROVA_SERVICE_URL=" + server.baseURL()};
    if (readOnly) env.push_back("RELIABILITY_READ_ONLY=1");
    testing_support::Child child(
        testing_support::selfTestCaseArgv("StateFilesChild.DISABLED_LaunchOnce"), env);
    EXPECT_EQ(child.wait(30s), 0) << child.out() << child.err();
    return child.out();
  };
  ASSERT_NE(launch(false).find("shown=Update required"), std::string::npos);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string id = reliability::fieldOf(server.requests()[0], "device_id");
  const std::string idfv = reliability::fieldOf(server.requests()[0], "idfv");
  ASSERT_TRUE(std::regex_match(id, kUUID)) << id;

  const auto db = state / platform::kKeychainDatabaseName;
  if (row.how != Unwritable::readOnly) {
    // Opened and closed again: the log is written back into the database and removed.
    platform::KeychainItem item;
    platform::makeSQLiteKeychain(db)->copyFirstMatching({}, &item);
    ASSERT_FALSE(std::filesystem::exists(state / "keychain.db-wal"));
  }
  if (row.how == Unwritable::logLinkToNowhere)
    std::filesystem::create_symlink(dir / "gone" / "keychain.db-wal", state / "keychain.db-wal");
  const bool readOnly = row.how != Unwritable::logLinkToNowhere;
  if (readOnly) {
    // For a process that is not root, or root become nobody: the folder and every file in it
    // read-only, owned by nobody. Root on a read-only mount does not feel them.
    ::chmod(dir.path().c_str(), 0755);
    for (const auto& e : std::filesystem::directory_iterator(state)) {
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
      }
      ::chmod(e.path().c_str(), 0400);
    }
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(state.c_str(), 65534, 65534), 0);
    }
    ::chmod(state.c_str(), 0555);
  }
  const auto before = contentsOf(state);

  for (int i = 0; i < 2; ++i) {
    const std::string out = launch(readOnly);
    EXPECT_EQ(testing_support::valuesNamed(out, "shown"),
              std::vector<std::string>{"Update required"})
        << "the stored freeze was not read";
    if (readOnly && i == 0)
      for (const auto& how : testing_support::valuesNamed(out, "readOnly"))
        std::printf("made read-only by: %s\n", how.c_str());
  }
  ::chmod(state.c_str(), 0755);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(reliability::fieldOf(requests[i], "device_id"), id) << "launch " << i;
    EXPECT_EQ(reliability::fieldOf(requests[i], "idfv"), idfv) << "launch " << i;
  }
  EXPECT_EQ(contentsOf(state), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnwritableStateFolder,
    ::testing::Values(UnwritableRow{"ReadOnly", Unwritable::readOnly},
                      UnwritableRow{"ReadOnlyClosedCleanly", Unwritable::readOnlyClosedCleanly},
                      UnwritableRow{"KeychainLogALinkToNowhere", Unwritable::logLinkToNowhere}),
    [](const auto& row) { return row.param.name; });

}  // namespace
