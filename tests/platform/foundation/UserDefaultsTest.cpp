/*
 * Checks how UserDefaults keeps values: which ones it takes, when they reach the store, and what a
 * damaged or renamed file reads as. Typed tests run one body over a file and over shared memory,
 * opening several handles on the same backend to act as separate processes. Tests on the file
 * alone look at its mode, its inode and what else lies in the folder. The later groups start a
 * host in a temporary folder and follow the standard domain's file name from the bundle
 * identifier. A value set in one instance is visible to another only after synchronize, so the
 * tests set, synchronize and then open a fresh reader.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Device.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "support/Support.hpp"

using platform::Array;
using platform::Dictionary;
using platform::InMemoryDomain;
using platform::PersistentDomain;
using platform::PropertyListFileDomain;
using platform::UserDefaults;
using platform::Value;
using testing_support::TempDir;

namespace {

// The two ways a domain is kept; open() gives a new handle on the same stored values, as a
// later process would get.
struct FileBackend {
  // Owned by the backend, so the folder lasts as long as the fixture and all handles from open()
  // point into it.
  TempDir dir;
  std::shared_ptr<PersistentDomain> open() {
    // No test body creates the State folder, so the first synchronize has to succeed without one
    // having been prepared.
    return std::make_shared<PropertyListFileDomain>(dir / "State" / "com.example.demo.plist");
  }
};

// The backend holds its own reference to the storage, so the values outlive any single domain and
// a second open() sees what the first one wrote.
struct MemoryBackend {
  std::shared_ptr<InMemoryDomain::Storage> storage = std::make_shared<InMemoryDomain::Storage>();
  std::shared_ptr<PersistentDomain> open() { return std::make_shared<InMemoryDomain>(storage); }
};

// A fresh fixture, and with it a fresh backend, is built for each test, so values never pass from
// one test to the next. Tests reach the member through this-> because the base class depends on
// the type parameter.
template <class Backend>
class UserDefaultsContract : public ::testing::Test {
 protected:
  Backend backend;
};

using Backends = ::testing::Types<FileBackend, MemoryBackend>;
TYPED_TEST_SUITE(UserDefaultsContract, Backends);

// Wraps a text in the given number of arrays: nested(2) is [["leaf"]]. The leaf is a level too,
// which is why kMaxDepth arrays are refused below and kMaxDepth - 1 are accepted.
Value nested(int depth) {
  Value v = "leaf";
  for (int i = 0; i < depth; ++i)
    v = Value(Array{v});
  return v;
}

TYPED_TEST(UserDefaultsContract, KeepsEveryPropertyListKindAcrossInstances) {
  // Picked to expose lossy storage: 1 << 40 does not fit in 32 bits, 0.25 has an exact binary form
  // so it can be compared for equality, the data contains a zero byte, and the list ends in an
  // empty array.
  const Dictionary values = {
      {"bool", true},
      {"int", Value(std::int64_t{-5})},
      {"big", Value(std::int64_t{1} << 40)},
      {"real", 0.25},
      {"text", "Gel\u00e9e \u2603"},
      {"data", Value(platform::Data{0, 1, 255})},
      {"date", Value(platform::Date{1700000000})},
      {"list", Value(Array{1, "two", Value(Array{})})},
      {"dict", Value(Dictionary{{"frozen", true}, {"ui", Value(Dictionary{{"type", "popup"}})}})},
  };
  UserDefaults writer(this->backend.open());
  // Asked for before it is set: a remembered miss must not hide the value that is set next.
  EXPECT_EQ(writer.objectForKey("bool"), std::nullopt);
  for (const auto& [key, value] : values)
    ASSERT_TRUE(writer.setObject(value, key)) << key;
  for (const auto& [key, value] : values)
    EXPECT_EQ(writer.objectForKey(key), value) << key;
  ASSERT_TRUE(writer.synchronize());

  // Opened after synchronize, so what it returns has been through the store and not just through
  // the writer's memory.
  UserDefaults reader(this->backend.open());
  for (const auto& [key, value] : values)
    EXPECT_EQ(reader.objectForKey(key), value) << key;
  EXPECT_EQ(reader.objectForKey("absent"), std::nullopt);
}

// A refused value must leave the key as it was, neither erased nor half replaced. After five
// refusals "k" is still "two", in this instance and in a new one.
TYPED_TEST(UserDefaultsContract, ReplacesValuesAndRefusesWhatIsNotAPropertyList) {
  UserDefaults defaults(this->backend.open());
  ASSERT_TRUE(defaults.setObject(1, "k"));
  ASSERT_TRUE(defaults.setObject("two", "k"));

  EXPECT_FALSE(defaults.setObject(Value(), "k"));
  // The null sits inside a container here and in the next line, so checking only the outermost
  // value would miss it.
  EXPECT_FALSE(defaults.setObject(Value(Dictionary{{"a", Value()}}), "k"));
  EXPECT_FALSE(defaults.setObject(Value(Array{1, Value()}), "k"));
  // 1e300 is a finite double, so a check for infinity or NaN alone would let it through.
  EXPECT_FALSE(defaults.setObject(Value(platform::Date{1e300}), "k"));
  EXPECT_FALSE(defaults.setObject(nested(platform::PropertyList::kMaxDepth), "k"));
  EXPECT_FALSE(defaults.setObject(Value(), "new"));
  // One array fewer than the refused value, which pins the limit from both sides. The reader below
  // shows that a value of this depth can also be read back.
  EXPECT_TRUE(defaults.setObject(nested(platform::PropertyList::kMaxDepth - 1), "deep"));
  EXPECT_EQ(defaults.objectForKey("k"), Value("two"));
  EXPECT_EQ(defaults.objectForKey("new"), std::nullopt);
  ASSERT_TRUE(defaults.synchronize());

  UserDefaults reader(this->backend.open());
  EXPECT_EQ(reader.objectForKey("k"), Value("two"));
  EXPECT_EQ(reader.objectForKey("new"), std::nullopt);
  EXPECT_EQ(reader.objectForKey("deep"), nested(platform::PropertyList::kMaxDepth - 1));
}

TYPED_TEST(UserDefaultsContract, WritesOnSynchronizeAndReadsOnce) {
  UserDefaults first(this->backend.open());
  UserDefaults second(this->backend.open());
  EXPECT_TRUE(first.synchronize());  // nothing to write
  // This miss makes the second instance read the domain while it is still empty. The check after
  // the write depends on it.
  EXPECT_EQ(second.objectForKey("x"), std::nullopt);

  ASSERT_TRUE(first.setObject(1, "x"));
  // The value lives only in the first instance until synchronize, so a new handle finds nothing.
  EXPECT_EQ(UserDefaults(this->backend.open()).objectForKey("x"), std::nullopt);
  ASSERT_TRUE(first.synchronize());

  EXPECT_EQ(UserDefaults(this->backend.open()).objectForKey("x"), Value(1));
  EXPECT_EQ(second.objectForKey("x"), std::nullopt);  // read before the write, not again

  // A later write keeps the other keys of the domain.
  ASSERT_TRUE(first.setObject(2, "y"));
  ASSERT_TRUE(first.synchronize());
  UserDefaults third(this->backend.open());
  EXPECT_EQ(third.objectForKey("x"), Value(1));
  EXPECT_EQ(third.objectForKey("y"), Value(2));
}

// Setting the value a key already holds changes nothing, so nothing is written for it; a value
// of another kind (1.0 against 1) is a change.
TYPED_TEST(UserDefaultsContract, AnEqualValueIsNoChangeToWrite) {
  const Value config = Dictionary{{"frozen", true}, {"n", 1}};
  UserDefaults first(this->backend.open());
  ASSERT_TRUE(first.setObject(config, "c"));
  ASSERT_TRUE(first.synchronize());
  // Another instance changes the key behind the first one's back. The stored value now tells
  // whether the first writes again: "other's" survives only if it does not.
  UserDefaults other(this->backend.open());
  ASSERT_TRUE(other.setObject("other's", "c"));
  ASSERT_TRUE(other.synchronize());

  ASSERT_TRUE(first.setObject(config, "c"));
  // The same content handed over as a Dictionary instead of a Value, which has to be recognised as
  // equal too.
  ASSERT_TRUE(first.setObject(*config.dictionary(), "c"));
  ASSERT_TRUE(first.synchronize());
  EXPECT_EQ(UserDefaults(this->backend.open()).objectForKey("c"), Value("other's"));

  // Only the kind of the number differs from config, 1.0 for 1. A comparison by numeric value
  // would call the two equal and skip the write.
  const Value real = Dictionary{{"frozen", true}, {"n", 1.0}};
  ASSERT_TRUE(first.setObject(*real.dictionary(), "c"));
  ASSERT_TRUE(first.synchronize());
  EXPECT_EQ(UserDefaults(this->backend.open()).objectForKey("c"), real);
  // A dictionary that differs is checked as any value is.
  EXPECT_FALSE(first.setObject(Dictionary{{"n", Value()}}, "c"));
  // The refused dictionary has left the previous value in place.
  EXPECT_EQ(first.objectForKey("c"), real);
}

// Lists one folder without descending into it. The names are sorted because directory_iterator
// promises no order, so a comparison with an exact list catches missing and extra files alike. A
// folder that does not exist makes the iterator throw.
std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(UserDefaultsFile, IsReplacedWholeWithMode0600AndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto path = dir / "com.example.demo.plist";
  UserDefaults defaults(std::make_shared<PropertyListFileDomain>(path));
  ASSERT_TRUE(defaults.setObject("one", "k"));
  ASSERT_TRUE(defaults.synchronize());

  struct stat first {};
  ASSERT_EQ(::stat(path.c_str(), &first), 0);
  // The mask 07777 keeps the permission, set-id and sticky bits and drops the file type, which
  // st_mode holds as well.
  EXPECT_EQ(first.st_mode & 07777, 0600u);

  ASSERT_TRUE(defaults.setObject("two", "k"));
  ASSERT_TRUE(defaults.synchronize());
  struct stat second {};
  ASSERT_EQ(::stat(path.c_str(), &second), 0);
  // A new file renamed over the old one brings its own inode, and since both exist for a moment
  // the number cannot be the same. Truncating and rewriting would keep it.
  EXPECT_NE(first.st_ino, second.st_ino) << "rewritten in place instead of replaced";
  EXPECT_EQ(second.st_mode & 07777, 0600u);
  // The exact list also proves that no temporary file is left after two writes.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"com.example.demo.plist"});

  const std::string bytes = testing_support::readFile(path);
  EXPECT_TRUE(bytes.starts_with("bplist00"));
  EXPECT_EQ(platform::PropertyList::read(bytes), Value(Dictionary{{"k", "two"}}));
}

TEST(UserDefaultsFile, FailedWriteReportsFalseAndCleansUp) {
  TempDir dir;
  const auto path = dir / "com.example.demo.plist";
  // The folder is not empty, so neither a rename over it nor a plain remove succeeds, even for
  // root, whom permission bits would not stop.
  std::filesystem::create_directories(path / "occupied");  // a folder where the file belongs
  UserDefaults defaults(std::make_shared<PropertyListFileDomain>(path));
  EXPECT_EQ(defaults.objectForKey("k"), std::nullopt);
  ASSERT_TRUE(defaults.setObject(1, "k"));
  EXPECT_FALSE(defaults.synchronize());
  // The failed write costs the instance nothing: the value is still served from memory.
  EXPECT_EQ(defaults.objectForKey("k"), Value(1));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"com.example.demo.plist"});
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// The function gets a well-formed binary property list and returns what goes into the file. Rows
// that need no good bytes ignore the argument.
struct BadFile {
  const char* name;
  std::function<std::string(const std::string& good)> bytes;
};

// GoogleTest finds this through the namespace of the type and prints the name in place of the raw
// bytes of the struct.
void PrintTo(const BadFile& row, std::ostream* os) {
  *os << row.name;
}

class UserDefaultsUnreadable : public ::testing::TestWithParam<BadFile> {};

// The good bytes hold both keys, so finding either one would mean that a damaged file had been
// read in part.
TEST_P(UserDefaultsUnreadable, ReadsAsNoValueAndIsReplacedByTheNextWrite) {
  TempDir dir;
  const auto path = dir / "com.example.demo.plist";
  const Value stored = Dictionary{{"io.example.config", Value(Dictionary{{"frozen", true}})},
                                  {"name", "a longer text value to cut through"}};
  const std::string good =
      platform::PropertyList::write(stored, platform::PropertyList::Format::Binary).value();
  testing_support::writeFile(path, GetParam().bytes(good));

  UserDefaults defaults(std::make_shared<PropertyListFileDomain>(path));
  EXPECT_EQ(defaults.objectForKey("io.example.config"), std::nullopt);
  EXPECT_EQ(defaults.objectForKey("name"), std::nullopt);
  // The write must go through although the file it replaces cannot be parsed.
  ASSERT_TRUE(defaults.setObject("fresh", "name"));
  ASSERT_TRUE(defaults.synchronize());
  EXPECT_EQ(UserDefaults(std::make_shared<PropertyListFileDomain>(path)).objectForKey("name"),
            Value("fresh"));
}

// Only for values known to be writable, since value() is called without checking the result.
std::string xml(const Value& v) {
  return platform::PropertyList::write(v, platform::PropertyList::Format::XML).value();
}

// The closing lambda gives each row its test name, so the row names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, UserDefaultsUnreadable,
    ::testing::Values(
        BadFile{"Empty", [](const std::string&) { return std::string(); }},
        BadFile{"CutInHalf", [](const std::string& g) { return g.substr(0, g.size() / 2); }},
        BadFile{"LastByteMissing", [](const std::string& g) { return g.substr(0, g.size() - 1); }},
        BadFile{"HeaderOnly", [](const std::string&) { return std::string("bplist00"); }},
        BadFile{"Garbage",
                [](const std::string& g) {
                  std::string out = g;
                  // Starts behind the 8 bytes of "bplist00", so the header still matches and the
                  // damage is met only while reading the body. The first changed byte, at 8,
                  // becomes 0xA5 ^ 0xF8 = 0x5D.
                  for (std::size_t i = 8; i < out.size(); ++i)
                    out[i] = static_cast<char>(0xA5 ^ (i * 31));
                  return out;
                }},
        BadFile{"XmlCutShort",
                [](const std::string&) {
                  // The 20 characters cut off are more than the 8 of the closing </plist> tag, so
                  // the text ends with its root still open.
                  std::string x = xml(Value(Dictionary{{"name", "x"}}));
                  return x.substr(0, x.size() - 20);
                }},
        BadFile{"ForeignRootArray",
                [](const std::string&) {
                  // Well-formed XML with the wrong root: a domain needs a dictionary, and the
                  // element "name" must not pass for a key.
                  return xml(Value(Array{"name", "x"}));
                }},
        BadFile{"PlainText", [](const std::string&) { return std::string("name = x\n"); }}),
    [](const auto& row) { return std::string(row.param.name); });

struct NameRow {
  const char* name;
  // No value means the key is missing from the dictionary altogether. It is a Value and not a
  // string so that a row can hold a number.
  std::optional<Value> identifier;
  const char* file;
};

void PrintTo(const NameRow& row, std::ostream* os) {
  *os << row.name;
}

class UserDefaultsStandardName : public ::testing::TestWithParam<NameRow> {};

TEST_P(UserDefaultsStandardName, IsTheBundleIdentifierInTheStateFolder) {
  TempDir dir;
  Dictionary info = testing_support::standardInfo();
  // Removed first, so that the row without an identifier does not inherit one from the standard
  // dictionary.
  info.erase("CFBundleIdentifier");
  if (GetParam().identifier) info["CFBundleIdentifier"] = *GetParam().identifier;
  testing_support::startHost(dir, info);
  EXPECT_EQ(UserDefaults::standardDomainPath(), dir / "State" / GetParam().file);

  auto& standard = UserDefaults::standardUserDefaults();
  ASSERT_TRUE(standard.setObject("v", "k"));
  ASSERT_TRUE(standard.synchronize());
  // Exactly one entry: an identifier with slashes must neither create folders below State nor put
  // the file somewhere else.
  EXPECT_EQ(entries(dir / "State"), std::vector<std::string>{GetParam().file});
}

// Characters that do not belong in a name become a percent sign and two hex digits: "/" is 0x2F,
// so "../../elsewhere" turns into "..%2F..%2Felsewhere", and a space becomes %20. A missing, empty
// or non-text identifier falls back to "app".
INSTANTIATE_TEST_SUITE_P(
    Identifiers, UserDefaultsStandardName,
    ::testing::Values(NameRow{"Identifier", Value("com.example.demo"), "com.example.demo.plist"},
                      NameRow{"None", std::nullopt, "app.plist"},
                      NameRow{"Empty", Value(""), "app.plist"},
                      NameRow{"NotText", Value(7), "app.plist"},
                      NameRow{"WithSlash", Value("../../elsewhere"), "..%2F..%2Felsewhere.plist"},
                      NameRow{"WithSpace", Value("com.example demo"), "com.example%20demo.plist"}),
    [](const auto& row) { return std::string(row.param.name); });

// However long the identifier, the file (and the temporary file written beside it) has a name
// the file system takes, the same one at every launch, and one of its own.
TEST(UserDefaultsStandard, ALongIdentifierGetsAShortNameOfItsOwn) {
  TempDir dir;
  // 12 + 300 = 312 characters, more than the 255 bytes common file systems allow for one name.
  const std::string id = "com.example." + std::string(300, 'a');
  Dictionary info = testing_support::standardInfo();
  info["CFBundleIdentifier"] = id;
  testing_support::startHost(dir, info);
  const auto path = UserDefaults::standardDomainPath();
  const std::string name = path.filename().string();
  // The first 160 characters, a dash, 16 hex digits and ".plist" make 183 characters, which leaves
  // room for the longer name of a temporary file.
  EXPECT_TRUE(std::regex_match(name, std::regex(id.substr(0, 160) + "-[0-9A-F]{16}\\.plist")))
      << name;

  auto& standard = UserDefaults::standardUserDefaults();
  ASSERT_TRUE(standard.setObject("v", "k"));
  ASSERT_TRUE(standard.synchronize());
  EXPECT_EQ(entries(dir / "State"), std::vector<std::string>{name});
  EXPECT_EQ(UserDefaults(std::make_shared<PropertyListFileDomain>(path)).objectForKey("k"),
            Value("v"));

  // Differs only in its last character, far behind the 160 that are kept, so the hex digits alone
  // can tell the two names apart.
  info["CFBundleIdentifier"] = id.substr(0, id.size() - 1) + "b";
  testing_support::writeInfoPlist(dir / "Other", info);
  // Only the main bundle changes and the host is not started again, so the new path must still lie
  // in the same State folder.
  platform::Bundle::setMainBundle(platform::Bundle::atPath(dir / "Other"));
  EXPECT_NE(UserDefaults::standardDomainPath(), path);
  EXPECT_EQ(UserDefaults::standardDomainPath().parent_path(), dir / "State");
}

// A file kept under the name an identifier had before names were escaped and capped is read
// until the first write under the new name.
struct FormerNameRow {
  const char* name;
  std::string identifier;
  std::string formerFile;
};

void PrintTo(const FormerNameRow& row, std::ostream* os) {
  *os << row.name;
}

class UserDefaultsFormerName : public ::testing::TestWithParam<FormerNameRow> {};

TEST_P(UserDefaultsFormerName, IsReadUntilTheFirstWrite) {
  const FormerNameRow& row = GetParam();
  TempDir dir;
  Dictionary info = testing_support::standardInfo();
  info["CFBundleIdentifier"] = row.identifier;
  const auto former = dir / "State" / row.formerFile;
  {
    // Written and closed before the host starts, so the former file is already there whenever the
    // host looks for it.
    UserDefaults earlier(std::make_shared<PropertyListFileDomain>(former));
    ASSERT_TRUE(earlier.setObject("old", "k"));
    ASSERT_TRUE(earlier.synchronize());
  }
  testing_support::startHost(dir, info);
  // Guards the premise: if both names were equal, the test would pass without any fallback.
  ASSERT_NE(UserDefaults::standardDomainPath(), former);

  auto& standard = UserDefaults::standardUserDefaults();
  EXPECT_EQ(standard.objectForKey("k"), Value("old"));
  ASSERT_TRUE(standard.setObject("new", "k"));
  ASSERT_TRUE(standard.synchronize());
  EXPECT_EQ(
      UserDefaults(std::make_shared<PropertyListFileDomain>(UserDefaults::standardDomainPath()))
          .objectForKey("k"),
      Value("new"));
  // The new value went to the new name only.
  EXPECT_EQ(UserDefaults(std::make_shared<PropertyListFileDomain>(former)).objectForKey("k"),
            Value("old"))
      << "the former file is left as it was";
}

// The long identifier has 212 characters. With ".plist" that makes 218, which fits in a file name,
// so such a file could exist, yet it is longer than the 160 characters now kept.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, UserDefaultsFormerName,
    ::testing::Values(FormerNameRow{"WithSpace", "com.example demo", "app.plist"},
                      FormerNameRow{"Long", "com.example." + std::string(200, 'a'),
                                    "com.example." + std::string(200, 'a') + ".plist"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(UserDefaultsStandard, TestingDomainStandsInForTheFile) {
  TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  // Held by the test as well, so the stored values can be looked at directly, without a second
  // instance.
  auto storage = std::make_shared<InMemoryDomain::Storage>();
  UserDefaults::setStandardDomainForTesting(std::make_shared<InMemoryDomain>(storage));
  auto& standard = UserDefaults::standardUserDefaults();
  ASSERT_TRUE(standard.setObject(1, "k"));
  ASSERT_TRUE(standard.synchronize());
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(storage->values, (Dictionary{{"k", 1}}));
  EXPECT_FALSE(std::filesystem::exists(UserDefaults::standardDomainPath()));

  // A null domain ends the substitution. The reference taken earlier is used again below, so it
  // must follow the change.
  UserDefaults::setStandardDomainForTesting(nullptr);
  EXPECT_EQ(standard.objectForKey("k"), std::nullopt);  // back on the (absent) file
}

}  // namespace
