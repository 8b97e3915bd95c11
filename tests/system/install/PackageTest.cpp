// The Debian packages `make package` builds from this tree: what each holds, what it depends on,
// that lintian finds no error in them, and a host built against them unpacked under a /usr root.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "Consumer.hpp"

namespace {

using namespace install_test;
namespace fs = std::filesystem;

const std::string kVersion = KESTROVA_PROJECT_VERSION;
// Only the major number goes into the soname: for 1.0.0 the first dot is at index 1, which gives
// libkestrova.so.1. It reads kVersion during static initialisation, so it has to stay below it.
const std::string kSoname = "libkestrova.so." + kVersion.substr(0, kVersion.find('.'));
// The Qt integration's pair of packages, when the build has its target.
constexpr bool kQt = KESTROVA_QT_PACKAGES;

// Binary mode keeps the bytes as they are, as the symbol searches in whole executables need. A
// file that can't be opened gives an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A final newline adds no empty last element, and empty text gives an empty list.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line))
    out.push_back(line);
  return out;
}

// The package names in a Depends field, without versions or alternatives.
std::set<std::string> dependedOn(const std::string& depends) {
  std::set<std::string> out;
  // A name counts only at the start or after a comma or a bar, so what stands in parentheses is
  // passed over: "libc6 (>= 2.34), a1 | b1" gives libc6, a1 and b1. A colon ends a name, which
  // also drops an architecture suffix such as ":amd64".
  static const std::regex name(R"((?:^|[,|])\s*([a-z0-9][a-z0-9+.-]+))");
  for (auto it = std::sregex_iterator(depends.begin(), depends.end(), name);
       it != std::sregex_iterator(); ++it)
    out.insert((*it)[1]);
  return out;
}

// Each test gets a fresh fixture, so cpack runs again for each one and no test sees files another
// has unpacked.
class Packages : public testing::Test {
 protected:
  // The skips and the assertion in build() only return from build() itself. GoogleTest then leaves
  // out the test body, but anything added after this call in SetUp would still run.
  void SetUp() override { build("none"); }
  // The packages as `make package` builds them, but for the compression of their archives
  // (uncompressed: the same files in a seventh of the time).
  void build(const std::string& compression) {
    if (sanitizedBuild())
      GTEST_SKIP() << "packages are made from the default build; this one is sanitized";
    // Checked before cpack starts, so that a machine without one of the tools skips the test
    // instead of failing halfway through packaging.
    for (const char* tool :
         {"cpack", "dpkg", "dpkg-deb", "dpkg-shlibdeps", "readelf", "nm", "file"})
      if (program(tool).empty())
        GTEST_SKIP() << tool << " is missing (scripts/setup.sh installs it)";
    // The -D values override those in the build tree's CPackConfig.cmake, and both the staging
    // area and the finished packages go into this test's own folder.
    auto made = sh({program("cpack"), "--config", kBinary + "/CPackConfig.cmake", "-B",
                    (dir / "cpack").string(), "-D",
                    "CPACK_OUTPUT_FILE_PREFIX=" + (dir / "packages").string(), "-D",
                    "CPACK_DEBIAN_COMPRESSION_TYPE=" + compression});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    for (const auto& entry : fs::directory_iterator(dir / "packages")) {
      const std::string name = entry.path().filename().string();  // name_version_arch.deb
      // Keyed by what precedes the first underscore, a character Debian package names can't
      // contain: kestrova-tools_1.0.0-1_amd64.deb is stored under kestrova-tools.
      files_[name.substr(0, name.find('_'))] = entry.path();
    }
  }

  // An unknown package gives an empty path, not an exception; the checks on what dpkg-deb prints
  // for it then report the failure.
  fs::path file(const std::string& package) const {
    auto it = files_.find(package);
    return it == files_.end() ? fs::path() : it->second;
  }
  std::string control(const std::string& package, const std::string& field) const {
    auto got = sh({program("dpkg-deb"), "--field", file(package).string(), field});
    EXPECT_EQ(got.status, 0) << got.err;
    // Drops the newline dpkg-deb ends the value with. Empty output is returned as it is, because
    // size() - 1 would wrap around.
    return got.out.empty() ? got.out : got.out.substr(0, got.out.size() - 1);
  }
  // Prints one member of the control archive, such as shlibs or md5sums. Unlike control(), it
  // keeps the final newline, so the expected texts end in one.
  std::string controlFile(const std::string& package, const std::string& name) const {
    return sh({program("dpkg-deb"), "--info", file(package).string(), name}).out;
  }
  // Every path in the package that is not a folder; a link as "path -> target".
  std::vector<std::string> contents(const std::string& package) const {
    std::vector<std::string> out;
    for (const auto& line : lines(sh({program("dpkg-deb"), "--contents", file(package)}).out)) {
      // A listing line reads: mode, owner/group, size, date, time, path. The path is therefore
      // word 5, and a link adds "->" and its target, which makes eight words.
      auto w = words(line);
      if (w.size() < 6 || w[0].starts_with("d")) continue;
      std::string entry = w[5].substr(1);  // "./usr/..." -> "/usr/..."
      if (w.size() == 8 && w[6] == "->") entry += " -> " + w[7];
      out.push_back(entry);
    }
    // The order inside the archive doesn't matter; expectedContents() sorts its lists the same
    // way, so the two can be compared directly.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The packages unpacked into one root folder, as dpkg would lay them out.
  fs::path unpack(const std::vector<std::string>& packages) const {
    for (const auto& package : packages) {
      // Extraction only: no maintainer script or trigger runs and the system's package database is
      // untouched. Later calls in the same test add to the same root.
      auto unpacked = sh({program("dpkg"), "-x", file(package).string(), root.string()});
      EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    }
    return root;
  }
  std::string readelf(const std::string& option, const fs::path& path) const {
    // -W keeps each entry on one line however long it is, which the text searches on this output
    // rely on.
    return sh({program("readelf"), "-W", option, path.string()}).out;
  }
  std::vector<std::string> needed(const fs::path& path) const {
    std::vector<std::string> out;
    static const std::regex line(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    // Held in a variable because the regex iterator points into the string; a temporary would be
    // gone before the loop reads it.
    const std::string dynamic = readelf("-d", path);
    for (auto it = std::sregex_iterator(dynamic.begin(), dynamic.end(), line);
         it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1]);
    return out;
  }
  std::string buildId(const fs::path& path) const {
    std::smatch m;
    // The match refers to positions in this string, so it must outlive m. A file without a build
    // ID gives an empty result, which the caller has to check for.
    const std::string notes = readelf("-n", path);
    return std::regex_search(notes, m, std::regex("Build ID: ([0-9a-f]+)")) ? m[1].str() : "";
  }

  // The packages that hold code, and where that code is under the root.
  std::map<std::string, std::string> binaries() const {
    // The paths have no leading slash: root / "/usr/..." would discard root and name the file on
    // the running system, hence lib.substr(1).
    std::map<std::string, std::string> out = {
        {"libkestrova1", lib.substr(1) + "libkestrova.so." + kVersion},
        {"kestrova-tools", "usr/bin/kestrova"}};
    if (kQt) out["libkestrova-qt1"] = lib.substr(1) + "libkestrova-qt.so." + kVersion;
    return out;
  }
  // Every package but the -dbgsym ones, with every file it holds.
  std::map<std::string, std::vector<std::string>> expectedContents() const {
    const std::string cmake = lib + "cmake/Kestrova/";
    auto docs = [](const std::string& package) {
      return std::vector<std::string>{"/usr/share/doc/" + package + "/changelog.Debian.gz",
                                      "/usr/share/doc/" + package + "/copyright"};
    };
    // Takes the first list by value, so it can append and sort its own copy. The sort is what
    // makes the result comparable with contents().
    auto with = [](std::vector<std::string> files, const std::vector<std::string>& more) {
      files.insert(files.end(), more.begin(), more.end());
      std::sort(files.begin(), files.end());
      return files;
    };
    // The link named by the soname ships with the library, since the loader looks for it at run
    // time. The plain .so link is needed only when linking a program and goes into the -dev
    // package.
    std::map<std::string, std::vector<std::string>> out = {
        {"libkestrova1", with({lib + kSoname + " -> libkestrova.so." + kVersion,
                               lib + "libkestrova.so." + kVersion},
                              docs("libkestrova1"))},
        {"libkestrova-dev",
         with({"/usr/include/kestrova/Kestrova.hpp", "/usr/include/kestrova/device.hpp",
               "/usr/include/kestrova/display.hpp", "/usr/include/kestrova/export.hpp",
               "/usr/include/kestrova/host.hpp", cmake + "KestrovaConfig.cmake",
               cmake + "KestrovaConfigVersion.cmake",
               cmake + "KestrovaTargets-relwithdebinfo.cmake", cmake + "KestrovaTargets.cmake",
               lib + "libkestrova.so -> " + kSoname, lib + "pkgconfig/kestrova.pc"},
              docs("libkestrova-dev"))},
        {"kestrova-tools",
         with({"/usr/bin/kestrova", "/usr/share/bash-completion/completions/kestrova",
               "/usr/share/man/man1/kestrova.1.gz"},
              docs("kestrova-tools"))},
    };
    if (kQt) {
      // Takes the number after the last dot of kSoname, so both libraries share one major version:
      // libkestrova.so.1 gives libkestrova-qt.so.1.
      const std::string soname = "libkestrova-qt.so." + kSoname.substr(kSoname.rfind('.') + 1);
      out["libkestrova-qt1"] = with({lib + soname + " -> libkestrova-qt.so." + kVersion,
                                     lib + "libkestrova-qt.so." + kVersion},
                                    docs("libkestrova-qt1"));
      // These CMake files go into the folder libkestrova-dev also fills. The names must stay
      // distinct, as dpkg refuses to install a package that overwrites another one's file.
      out["libkestrova-qt-dev"] =
          with({cmake + "KestrovaQt.cmake", cmake + "KestrovaQtTargets-relwithdebinfo.cmake",
                cmake + "KestrovaQtTargets.cmake", lib + "libkestrova-qt.so -> " + soname,
                lib + "pkgconfig/kestrova-qt.pc"},
               docs("libkestrova-qt-dev"));
    }
    return out;
  }

  // Declared before root, which is initialised from it: members are initialised in order of
  // declaration.
  testing_support::TempDir dir;
  const fs::path root = dir / "root";
  // Starts and ends with a slash, so file names are appended directly; paths meant to go under
  // root must drop the first character.
  const std::string lib = "/usr/" + kLibdir + "/";
  // Package name to archive path, filled by build() and read by file().
  std::map<std::string, fs::path> files_;
};

TEST_F(Packages, HoldTheLibraryItsDevelopmentFilesAndTheCommandWithDebugSymbolsApart) {
  std::set<std::string> names, expectedNames;
  for (const auto& [name, path] : files_)
    names.insert(name);
  const auto expected = expectedContents();
  for (const auto& [package, files] : expected) {
    expectedNames.insert(package);
    EXPECT_EQ(contents(package), files) << package;
  }
  for (const auto& [package, path] : binaries())
    expectedNames.insert(package + "-dbgsym");
  // The loop above finds a package that is missing or has the wrong files; comparing the sets of
  // names also finds one that nobody expected.
  EXPECT_EQ(names, expectedNames);

  // The shipped files are stripped; their debug symbols are in the -dbgsym package, found by the
  // build ID as debuggers look them up.
  for (const auto& [package, path] : binaries())
    unpack({package, package + "-dbgsym"});
  for (const auto& [package, path] : binaries()) {
    const fs::path binary = root / path;
    const std::string sections = readelf("-S", binary);
    EXPECT_EQ(sections.find(".debug_info"), std::string::npos) << binary;
    EXPECT_EQ(sections.find(".symtab"), std::string::npos) << binary;
    const std::string id = buildId(binary);
    // The ID is split after two digits to form the path: abcdef becomes .build-id/ab/cdef.debug. A
    // shorter ID would leave no file name, so the test stops here.
    ASSERT_GT(id.size(), 2u) << binary;
    const std::string debug =
        "/usr/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
    EXPECT_NE(readelf("-S", root / debug.substr(1)).find(".debug_info"), std::string::npos)
        << debug;
    EXPECT_EQ(
        contents(package + "-dbgsym"),
        (std::vector<std::string>{debug, "/usr/share/doc/" + package + "-dbgsym -> " + package}));
    const auto sum = words(sh({program("md5sum"), (root / debug.substr(1)).string()}).out);
    ASSERT_FALSE(sum.empty());
    // An md5sums line has two spaces after the sum and a path relative to the root. The
    // documentation link isn't listed, since only regular files have sums.
    EXPECT_EQ(controlFile(package + "-dbgsym", "md5sums"), sum[0] + "  " + debug.substr(1) + "\n");
  }
  // Packages built against a library depend on it through its shlibs; the loader's cache is
  // updated through the trigger.
  for (const auto& [package, path] : binaries()) {
    const std::string name = fs::path(path).filename().string();  // libNAME.so.1.0.0
    if (!name.starts_with("lib")) continue;
    // Cuts the name out between "lib" and ".so.": in libkestrova-qt.so.1.0.0 the latter is at 14,
    // so 11 characters from index 3 give kestrova-qt.
    const std::string base = name.substr(3, name.find(".so.") - 3);
    const std::string soversion = kSoname.substr(kSoname.rfind('.') + 1);
    EXPECT_NE(
        readelf("-d", root / path).find("Library soname: [lib" + base + ".so." + soversion + "]"),
        std::string::npos)
        << path;
    // The fields are library name, soversion and dependency, for example "kestrova 1 libkestrova1
    // (>= 1.0.0-1)" after the lib prefix. dpkg-shlibdeps copies the dependency into packages that
    // link the library.
    EXPECT_EQ(controlFile(package, "shlibs"),
              "lib" + base + " " + soversion + " " + package + " (>= " + kVersion + "-1)\n");
    EXPECT_EQ(controlFile(package, "triggers"), "activate-noawait ldconfig\n");
  }
}

TEST_F(Packages, DependOnThePackagesOfTheLibrariesTheirCodeLinks) {
  for (const auto& [package, path] : binaries())
    unpack({package});
  const std::string version = control("libkestrova1", "Version");
  EXPECT_EQ(version, kVersion + "-1");
  for (const auto& [package, path] : binaries()) {
    const std::string depends = control(package, "Depends");
    const auto names = dependedOn(depends);
    // Every library the code needs comes from a package it depends on: the system's with the
    // lowest version that has every symbol used (as dpkg-shlibdeps computes it), this build's
    // at exactly its version.
    const auto sonames = needed(root / path);
    ASSERT_FALSE(sonames.empty()) << path;
    // dpkg -S asks the database of the machine running the test which installed packages own files
    // matching these names. It can return other paths too, so the answers are sorted by file name
    // below.
    std::vector<std::string> query = {program("dpkg"), "-S"};
    query.insert(query.end(), sonames.begin(), sonames.end());
    // Seeded by hand because this build's library is only unpacked, not installed, and dpkg can't
    // be relied on to know its owner.
    std::map<std::string, std::set<std::string>> owners = {{kSoname, {"libkestrova1"}}};
    for (const auto& line : lines(sh(query).out)) {
      // In "libc6:amd64: /usr/lib/libc.so.6" the colon of the architecture has no space after it,
      // so the first ": " is the one that ends the list of owners.
      const auto colon = line.find(": ");
      if (colon == std::string::npos) continue;
      const std::string owned = fs::path(line.substr(colon + 2)).filename().string();
      for (auto owner : dependedOn(line.substr(0, colon)))
        owners[owned].insert(owner.substr(0, owner.find(':')));
    }
    for (const auto& soname : sonames) {
      // A soname without a known owner gets an empty set here, and any_of on an empty set is
      // false, so it is reported as a failure. With several owners, one of them in Depends is
      // enough.
      const auto& from = owners[soname];
      EXPECT_TRUE(std::any_of(from.begin(), from.end(),
                              [&](const std::string& p) { return names.count(p) > 0; }))
          << package << " needs " << soname << " (from " << testing::PrintToString(from)
          << ") but depends on " << depends;
    }
    std::stringstream entries(depends);
    std::string entry;
    // Entries after the first start with the space that followed the comma, hence the optional
    // space in both patterns. The dots of the version are escaped, 1.0.0-1 becoming 1\.0\.0-1,
    // since a bare dot would match any character. An entry without a version fits neither pattern.
    while (std::getline(entries, entry, ','))
      EXPECT_TRUE(std::regex_match(entry, std::regex(R"( ?[a-z0-9][a-z0-9+.-]+ \(>= [^)]+\))")) ||
                  std::regex_match(entry, std::regex(R"( ?libkestrova[a-z0-9-]* \(= )" +
                                                     std::regex_replace(
                                                         version, std::regex(R"([.+])"), R"(\$&)") +
                                                     R"(\))")))
          << package << ": " << entry;
  }
  // The library needs neither the renderer nor the tools' server; the command needs both.
  for (const auto& soname : needed(root / binaries().at("libkestrova1")))
    for (const char* not_ : {"cairo", "pango", "httplib", "gtest", "benchmark"})
      EXPECT_EQ(soname.find(not_), std::string::npos) << soname;
  EXPECT_TRUE(dependedOn(control("kestrova-tools", "Depends")).count("libpango-1.0-0"));

  // The development files, and the debug symbols, go with their library's very version.
  EXPECT_EQ(control("libkestrova-dev", "Depends"), "libkestrova1 (= " + version + ")");
  if (kQt) {
    EXPECT_EQ(control("libkestrova-qt-dev", "Depends"),
              "libkestrova-dev (= " + version + "), libkestrova-qt1 (= " + version + ")");
    // libkestrova-qt.so loads libkestrova.so.1 at run time, which no NEEDED entry shows: the
    // package names it itself.
    const auto qtNeeds = needed(root / binaries().at("libkestrova-qt1"));
    EXPECT_EQ(std::find(qtNeeds.begin(), qtNeeds.end(), kSoname), qtNeeds.end());
    // The added separators let one search find the entry whether it is first, in the middle or
    // last, and only as a whole entry.
    const std::string qtDepends = ", " + control("libkestrova-qt1", "Depends") + ",";
    EXPECT_NE(qtDepends.find(", libkestrova1 (= " + version + "),"), std::string::npos)
        << qtDepends;
  }
  for (const auto& [package, path] : binaries())
    EXPECT_EQ(control(package + "-dbgsym", "Depends"), package + " (= " + version + ")");
}

TEST_F(Packages, CarryOnlyThePublicAPIAndNoTestCode) {
  unpack({"libkestrova1", "kestrova-tools"});
  const fs::path library = root / binaries().at("libkestrova1");
  auto symbols = sh({program("nm"), "--dynamic", "--defined-only", "--demangle", library.string()});
  ASSERT_EQ(symbols.status, 0) << symbols.err;
  const auto exported = lines(symbols.out);
  EXPECT_FALSE(exported.empty());
  for (const auto& line : exported) {
    // On a 64-bit target nm prints 16 hex digits, a space, the type letter and a space, so the
    // name starts at column 19. The min() keeps substr from throwing on a shorter line.
    const std::string name = line.substr(std::min(line.size(), std::size_t{19}));
    // The C names must match exactly, the C++ ones by scope. A demangled "typeinfo for ..." or
    // "vtable for ..." starts with neither, so exporting one fails the test as well.
    EXPECT_TRUE(name == "KestrovaVersionNumber" || name == "KestrovaVersionString" ||
                name == "KestrovaDisplayBackend" || name.starts_with("kestrova::Kestrova::") ||
                name.starts_with("kestrova::host::") || name.starts_with("kestrova::display::"))
        << line;
  }
  // Names the fakes, the test frameworks and the renderer leave in any binary that holds them.
  const std::string libraryBytes = slurp(library);
  const std::string toolBytes = slurp(root / "usr/bin/kestrova");
  // "7testing" is how the namespace testing appears in mangled C++ names: its length, then its
  // letters.
  for (const char* name : {"FakeTransport", "InMemoryKeychain", "gtest", "7testing", "benchmark"}) {
    EXPECT_EQ(libraryBytes.find(name), std::string::npos) << name << " in the library";
    EXPECT_EQ(toolBytes.find(name), std::string::npos) << name << " in the command";
  }
  // Searched for in the library alone, because the command is expected to contain or link these.
  for (const char* name : {"httplib", "cairo_", "pango_"})
    EXPECT_EQ(libraryBytes.find(name), std::string::npos) << name << " in the library";
}

// lintian also judges the archives: they are compressed here, as the shipped ones are.
class CompressedPackages : public Packages {
 protected:
  // Replaces the uncompressed build instead of adding to it, so cpack still runs once per test.
  void SetUp() override { build("gzip"); }
};

TEST_F(CompressedPackages, LintianFindsNoError) {
  if (program("lintian").empty())
    GTEST_SKIP() << "lintian is missing (scripts/setup.sh installs it)";
  std::vector<std::string> command = {program("lintian"), "--display-level", ">=warning"};
  for (const auto& [name, path] : files_)
    command.push_back(path.string());
  // lintian leaves folders of its own in TMPDIR: this test's folder holds them.
  fs::create_directories(dir / "tmp");
  auto checked = sh(command, {"TMPDIR=" + (dir / "tmp").string()});
  std::vector<std::string> errors;
  // Warnings are displayed too, so that they appear in a failure message, but only lines starting
  // with "E: " count as errors.
  for (const auto& line : lines(checked.out))
    if (line.starts_with("E: ")) errors.push_back(line);
  EXPECT_TRUE(errors.empty()) << checked.out << checked.err;
  // Also catches a lintian that failed to run properly and so printed no error line.
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

TEST_F(Packages, AHostBuildsAndRunsAgainstThemUnpackedUnderUsr) {
  unpack({"libkestrova1", "libkestrova-dev", "kestrova-tools"});
  const fs::path usr = root / "usr";
  const fs::path libdir = usr / kLibdir;
  // The file must name the final install place, not the temporary root. at(0) throws when the file
  // is missing or empty, which fails the test.
  EXPECT_EQ(lines(slurp(libdir / "pkgconfig/kestrova.pc")).at(0), "prefix=/usr");

  expectCMakeConsumerRuns(dir, {"-DCMAKE_PREFIX_PATH=" + usr.string()}, libdir);
  // The cache records which package configuration CMake chose, so a copy of Kestrova installed
  // elsewhere on the machine can't make the test pass.
  EXPECT_NE(slurp(dir / "build/CMakeCache.txt")
                .find("Kestrova_DIR:PATH=" + (libdir / "cmake/Kestrova").string()),
            std::string::npos);
  // The sysroot is put in front of the include and library paths, turning /usr/include into one
  // below root. PKG_CONFIG_LIBDIR replaces the default search folders, and PKG_CONFIG_PATH is set
  // as well because pkg-config searches it first.
  expectPkgConfigConsumerRuns(
      dir,
      {"PKG_CONFIG_SYSROOT_DIR=" + root.string(),
       "PKG_CONFIG_LIBDIR=" + (libdir / "pkgconfig").string(), "PKG_CONFIG_PATH="},
      libdir);
  auto help = sh({(usr / "bin/kestrova").string(), "--help"});
  EXPECT_EQ(help.status, 0) << help.err;
}

}  // namespace
