// The check-in record: seventeen string members whatever the Info.plist holds.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <regex>

#include "context/Context.hpp"
#include "facade/LibraryBundle.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/JSON.hpp"
#include "support/Support.hpp"

using kestrova::Context;
using testing_support::TempDir;

namespace {

// Starts a host over a temporary folder with a chosen Info.plist and device profile, builds a
// Context and compares its record and accessors with the values expected. The parameterized suites
// vary one input each: the app's Info.plist, the vendor identifier in the profile, and the
// localizations with the preferred languages. The host has to be started before the Context is
// built, because the Context takes its facts from the host's current bundle, device and state
// folder. The remaining tests follow the identifiers kept between contexts and call the machine
// name trimming directly.
const std::vector<std::string> kKeys = {
    "developer_key", "device_id",         "device_model", "os",       "os_version", "system_time",
    "system_date",   "timezone",          "country",      "language", "app_name",   "app_bundle_id",
    "app_version",   "app_build_version", "idfv",         "idfa",     "sdk_version"};

// Used with regex_match, which needs the whole text to fit, and with no lower-case letters in the
// classes, so a lower-case UUID fails.
const std::regex kUUID("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

// Copies the standard Info.plist and applies the changes: a value sets the key, nullopt removes
// it. The rows can thus tell a missing key from one of the wrong type.
std::optional<platform::Dictionary> standardWith(
    std::initializer_list<std::pair<const char*, std::optional<platform::Value>>> changes) {
  auto info = testing_support::standardInfo();
  for (const auto& [key, value] : changes) {
    if (value)
      info[key] = *value;
    else
      info.erase(key);
  }
  return info;
}

// One Info.plist and the five record members expected from it; the name becomes the test's suffix.
struct InfoRow {
  const char* name;
  std::optional<platform::Dictionary> info;  // nullopt: no Info.plist at all
  std::string developerKey, appName, bundleId, version, build;
};

// GoogleTest finds this overload when it prints a parameter, so a failing case shows the row's
// name and not a dump of its bytes.
void PrintTo(const InfoRow& row, std::ostream* os) {
  *os << row.name;
}

class ContextFromInfo : public ::testing::TestWithParam<InfoRow> {};

TEST_P(ContextFromInfo, HasSeventeenStringMembers) {
  const InfoRow& row = GetParam();
  TempDir dir;
  testing_support::startHost(dir, row.info);
  Context context;

  // The body as the service receives it.
  std::string error;
  // Writing and reading back checks the types that survive as JSON, not just the values held in
  // memory.
  auto json = platform::JSONSerialization::write(platform::Value(context.dic), &error);
  ASSERT_TRUE(json) << error;
  auto body = platform::JSONSerialization::read(*json, &error);
  ASSERT_TRUE(body && body->dictionary()) << error;
  const platform::Dictionary& members = *body->dictionary();
  // The same size, together with a lookup of each key below, proves that there is no extra member.
  ASSERT_EQ(members.size(), kKeys.size()) << *json;
  std::map<std::string, std::string> text;
  for (const auto& key : kKeys) {
    auto it = members.find(key);
    ASSERT_NE(it, members.end()) << key;
    // A number or null fails here, before the dereference on the next line.
    ASSERT_TRUE(it->second.string()) << key;
    text[key] = *it->second.string();
  }

  EXPECT_EQ(text["developer_key"], row.developerKey);
  EXPECT_EQ(text["app_name"], row.appName);
  EXPECT_EQ(text["app_bundle_id"], row.bundleId);
  EXPECT_EQ(text["app_version"], row.version);
  EXPECT_EQ(text["app_build_version"], row.build);
  EXPECT_TRUE(std::regex_match(text["device_id"], kUUID)) << text["device_id"];
  // These values are the same for each row, even the one without an Info.plist, so they do not
  // depend on the app's bundle.
  EXPECT_EQ(text["os"], "ios");
  EXPECT_EQ(text["os_version"], "17.5.1");
  EXPECT_EQ(text["idfa"], "");
  EXPECT_TRUE(std::regex_match(text["idfv"], kUUID)) << text["idfv"];
  // Read from the library's own bundle, so a new library version needs no change here.
  const std::string* sdk = platform::findString(kestrova::libraryBundle()->infoDictionary(),
                                                "CFBundleShortVersionString");
  ASSERT_TRUE(sdk);
  EXPECT_EQ(text["sdk_version"], *sdk);
  // The model depends on the machine running the test, so the expected text is asked from the
  // system and not written down.
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(text["device_model"], std::string(u.machine));

  // The accessors give the facts that do not move with the clock.
  EXPECT_EQ(context.developerKey(), row.developerKey);
  EXPECT_EQ(context.appName(), row.appName);
  EXPECT_EQ(context.appBundleId(), row.bundleId);
  EXPECT_EQ(context.appVersion(), row.version);
  EXPECT_EQ(context.appBuildVersion(), row.build);
  EXPECT_EQ(context.deviceId(), text["device_id"]);
  EXPECT_EQ(context.idfv(), text["idfv"]);
  EXPECT_EQ(context.idfa(), "");
}

// A display name that is missing or not a string falls back to CFBundleName, giving "Demo". An
// empty display name is still a string and is kept, so the result is "" and not "Demo". Versions
// and the key have no fallback, and numbers are not turned into text: 2.5 and 230 both give "".
INSTANTIATE_TEST_SUITE_P(
    Info, ContextFromInfo,
    ::testing::Values(
        InfoRow{"Standard", standardWith({}), "dev-key-123", "Demo App", "com.example.demo",
                "2.3.0", "230"},
        InfoRow{"NoDisplayName", standardWith({{"CFBundleDisplayName", std::nullopt}}),
                "dev-key-123", "Demo", "com.example.demo", "2.3.0", "230"},
        InfoRow{"NumberAsDisplayName", standardWith({{"CFBundleDisplayName", platform::Value(7)}}),
                "dev-key-123", "Demo", "com.example.demo", "2.3.0", "230"},
        InfoRow{"EmptyDisplayName", standardWith({{"CFBundleDisplayName", platform::Value("")}}),
                "dev-key-123", "", "com.example.demo", "2.3.0", "230"},
        InfoRow{
            "NoNames",
            standardWith({{"CFBundleDisplayName", std::nullopt}, {"CFBundleName", std::nullopt}}),
            "dev-key-123", "", "com.example.demo", "2.3.0", "230"},
        InfoRow{"NoBuildVersion", standardWith({{"CFBundleVersion", std::nullopt}}), "dev-key-123",
                "Demo App", "com.example.demo", "2.3.0", ""},
        InfoRow{"NumbersAsVersions",
                standardWith({{"CFBundleShortVersionString", platform::Value(2.5)},
                              {"CFBundleVersion", platform::Value(230)}}),
                "dev-key-123", "Demo App", "com.example.demo", "", ""},
        InfoRow{"NumberAsKey", standardWith({{"KestrovaKey", platform::Value(42)}}), "", "Demo App",
                "com.example.demo", "2.3.0", "230"},
        InfoRow{"NoInfoPlist", std::nullopt, "", "", "", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// The first context makes both identifiers and the second must find them again, not make its own.
TEST(Context, TwoContextsShareTheDeviceId) {
  TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  Context first, second;
  EXPECT_EQ(first.dic.at("device_id"), second.dic.at("device_id"));
  EXPECT_EQ(first.dic.at("idfv"), second.dic.at("idfv"));
}

// The profile is what the device is given. The idfv is the text expected, where the word "uuid"
// stands for a value that cannot be known beforehand.
struct VendorRow {
  const char* name;
  std::optional<std::string> profile;
  std::string idfv;  // "uuid": a UUID made by the platform
};

void PrintTo(const VendorRow& row, std::ostream* os) {
  *os << row.name;
}

class Idfv : public ::testing::TestWithParam<VendorRow> {};

TEST_P(Idfv, ComesFromTheProfileOrTheStateFolder) {
  TempDir dir;
  kestrova::host::Device device;
  device.vendorIdentifier = GetParam().profile;
  testing_support::startHost(dir, testing_support::standardInfo(), device);
  Context context;
  ASSERT_TRUE(context.dic.at("idfv").string());
  const std::string idfv = *context.dic.at("idfv").string();
  // A generated identifier differs between runs, so only its form can be checked.
  if (GetParam().idfv == "uuid")
    EXPECT_TRUE(std::regex_match(idfv, kUUID)) << idfv;
  else
    EXPECT_EQ(idfv, GetParam().idfv);
}

// A UUID in the profile is returned in upper case. An empty or malformed one gives "" and does not
// lead to a generated identifier; only an unset profile does that.
INSTANTIATE_TEST_SUITE_P(Profile, Idfv,
                         ::testing::Values(VendorRow{"None", "", ""},
                                           VendorRow{"Given",
                                                     "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                                                     "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                                           VendorRow{"NotAUUID", "vendor-42", ""},
                                           VendorRow{"Unset", std::nullopt, "uuid"}),
                         [](const auto& row) { return std::string(row.param.name); });

// Follows the generated identifier into its file, then switches the main bundle under the same
// host to see which apps share it.
TEST(Idfv, IsOnePerVendorKeptPrivatelyInTheStateFolder) {
  ::umask(022);
  TempDir dir;
  auto options = testing_support::startHost(dir, testing_support::standardInfo());
  const std::string first = Context().idfv();
  ASSERT_TRUE(std::regex_match(first, kUUID));
  // The file is named after the vendor, which is the bundle identifier without its last part:
  // com.example.demo gives com.example.
  const auto file = options.state / "VendorIdentifier-com.example";
  EXPECT_EQ(testing_support::readFile(file), first);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Under the umask 022 set above, a file created with mode 0666 would end up as 0644, so 0600 has
  // to be asked for by the code that writes it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Another app of the same vendor shares it; another vendor gets its own.
  auto switchTo = [&](const std::string& identifier) {
    auto folder = dir / identifier;
    testing_support::writeInfoPlist(folder, {{"CFBundleIdentifier", identifier}});
    // Only the main bundle changes. The host and its state folder stay, so each identifier lands
    // beside the earlier ones.
    platform::Bundle::setMainBundle(platform::Bundle::atPath(folder));
    return Context().idfv();
  };
  EXPECT_EQ(switchTo("com.example.other"), first);
  const std::string other = switchTo("org.elsewhere.app");
  EXPECT_TRUE(std::regex_match(other, kUUID));
  EXPECT_NE(other, first);
  // A bundle identifier that looks like a path still names a file inside the state folder.
  const std::string odd = switchTo("..%2F../x.y");
  EXPECT_TRUE(std::regex_match(odd, kUUID));
  // Dropping the last part, ".y", leaves "..%2F../x". The slash becomes %2F and the percent sign
  // %25, so a literal "%2F" in an identifier cannot collide with an escaped slash.
  EXPECT_EQ(testing_support::readFile(options.state / "VendorIdentifier-..%252F..%2Fx"), odd);
}

TEST(Idfv, AnUnreadableFileIsReplaced) {
  TempDir dir;
  auto options = testing_support::startHost(dir, testing_support::standardInfo());
  // Put there before the first Context, so the first lookup meets text that is not a UUID.
  testing_support::writeFile(options.state / "VendorIdentifier-com.example", "garbage");
  const std::string idfv = Context().idfv();
  ASSERT_TRUE(std::regex_match(idfv, kUUID));
  // The new identifier must also replace the file's content, or the next context would make yet
  // another.
  EXPECT_EQ(testing_support::readFile(options.state / "VendorIdentifier-com.example"), idfv);
}

TEST(DeviceModel, IsTheMachineFieldTrimmedOfControlCharacters) {
  struct Row {
    std::string field, model;
  };
  // The lengths are explicit because the fields contain NUL bytes. Control characters go from both
  // ends, 0x7f included, but a NUL between letters stays: "a\0b\0" gives the three bytes "a\0b". A
  // field with bytes outside ASCII gives "", as does one of NULs only.
  for (const Row& row : {Row{std::string("x86_64\0\0\0\0", 10), "x86_64"},
                         Row{std::string("\0\0arm64\0", 8), "arm64"},
                         Row{std::string("\x01iPhone15,2\x7f\n", 13), "iPhone15,2"},
                         Row{std::string("a\0b\0", 4), std::string("a\0b", 3)},
                         Row{std::string("caf\xc3\xa9\0", 6), ""}, Row{std::string(65, '\0'), ""}})
    EXPECT_EQ(kestrova::machineName(row.field.data(), row.field.size()), row.model);
}

// The localizations to create in the bundle, an optional development region, the user's languages
// in order of preference, and the language expected.
struct LanguageRow {
  const char* name;
  std::vector<std::string> lproj;
  std::optional<std::string> developmentRegion;
  std::vector<std::string> preferred;
  std::string language;
};

void PrintTo(const LanguageRow& row, std::ostream* os) {
  *os << row.name;
}

class Language : public ::testing::TestWithParam<LanguageRow> {};

TEST_P(Language, IsTheFirstPreferredLocalization) {
  const LanguageRow& row = GetParam();
  TempDir dir;
  auto info = testing_support::standardInfo();
  // Without a region in the row the standard Info.plist is used as it is.
  if (row.developmentRegion) info["CFBundleDevelopmentRegion"] = *row.developmentRegion;
  // The name of the .lproj folder is what counts, so the strings file can be empty. The folders
  // are made before the host starts on that bundle.
  for (const auto& l : row.lproj)
    testing_support::writeFile(dir / "App" / (l + ".lproj") / "Localizable.strings", "");
  kestrova::host::Device device;
  device.preferredLanguages = row.preferred;
  testing_support::startHost(dir, info, device);
  Context context;
  EXPECT_EQ(context.dic.at(std::string("language")), platform::Value(row.language));
  EXPECT_EQ(context.language(), row.language);
}

// Preferences are tried in order, and a near match for an earlier one beats an exact match for a
// later one: fr-FR takes "fr" although "en" is listed next. An exact region wins over the plain
// language, and the answer keeps the folder's spelling, as "PT-br" gives "pt_BR". A shared script
// or another region of the same language also matches. With no match the development region is
// used, then the first localization, where "Base" does not count, and at last "".
INSTANTIATE_TEST_SUITE_P(
    Localizations, Language,
    ::testing::Values(
        LanguageRow{"Exact", {"en", "fr"}, "en", {"fr-FR", "en"}, "fr"},
        LanguageRow{"RegionalFirst", {"en", "fr", "fr-CA"}, "en", {"fr-CA"}, "fr-CA"},
        LanguageRow{"SecondPreference", {"de", "en"}, "en", {"ja-JP", "de-AT"}, "de"},
        LanguageRow{"UnderscoreAndCase", {"en", "pt_BR"}, "en", {"PT-br"}, "pt_BR"},
        LanguageRow{"SameScript", {"en", "zh-Hans", "zh-Hant"}, "en", {"zh-TW"}, "zh-Hant"},
        LanguageRow{"OtherRegion", {"en", "pt-PT"}, "en", {"pt-BR"}, "pt-PT"},
        LanguageRow{"NoMatchDevelopmentRegion", {"de", "en", "fr"}, "fr", {"ja"}, "fr"},
        LanguageRow{"NoMatchFirst", {"de", "en"}, std::nullopt, {"ja"}, "de"},
        LanguageRow{"BaseIsNoLanguage", {"Base", "en"}, std::nullopt, {"fr"}, "en"},
        LanguageRow{"OnlyDevelopmentRegion", {}, "en", {"fr-FR"}, "en"},
        LanguageRow{"Nothing", {}, std::nullopt, {"fr-FR"}, ""}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
