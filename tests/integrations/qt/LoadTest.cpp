// How libkestrova-qt.so reaches the library it does not link: loaded once the host's first
// frame is out, found beside itself, and a host that runs on with one warning when the library
// is missing, unloadable or of another version. Each case runs the load host as a child.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string slurp(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The load host with libraries looked for first in `libraries` (when not empty).
Outcome runHost(const QTemporaryDir& dir, const QString& libraries) {
  const std::string out = dir.filePath(QStringLiteral("out.txt")).toStdString();
  const std::string err = dir.filePath(QStringLiteral("err.txt")).toStdString();
  const std::string state = dir.filePath(QStringLiteral("state")).toStdString();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0) ::_exit(126);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (!libraries.isEmpty()) ::setenv("LD_LIBRARY_PATH", libraries.toUtf8().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The warning quotes dlerror(), which the C library translates: the cases read it untranslated.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::unsetenv("LANGUAGE");
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    ::setenv("KESTROVA_SERVICE_URL", "http://127.0.0.1:9/", 1);  // nothing leaves the machine
    const char* lsan = std::getenv("LSAN_OPTIONS");
    const std::string suppressions = "suppressions=" KESTROVA_QT_TESTS_DIR "/lsan.supp";
    ::setenv("LSAN_OPTIONS",
             (lsan && *lsan ? std::string(lsan) + ":" + suppressions : suppressions).c_str(), 1);
    ::execl(KESTROVA_QT_LOAD_HOST_PATH, KESTROVA_QT_LOAD_HOST_PATH, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  Outcome run;
  if (pid < 0) return run;
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = slurp(QString::fromStdString(out));
  run.err = slurp(QString::fromStdString(err));
  return run;
}

// The lines of the integration's own warnings.
std::vector<std::string> warnings(const std::string& err) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(at, end - at);
    if (line.find("Kestrova:") != std::string::npos) out.push_back(line);
    at = end + 1;
  }
  return out;
}

TEST(Loading, TheLibraryArrivesAfterTheFirstFrameFromBesideTheIntegration) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const Outcome run = runHost(dir, QString());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "first frame: absent\nafter start: loaded\n") << run.err;
  EXPECT_TRUE(warnings(run.err).empty()) << run.err;
}

struct Broken {
  const char* name;
  const char* beside;  // what lies beside the integration as libkestrova.so.1 (nullptr: nothing)
  const char* warning;
};

void PrintTo(const Broken& b, std::ostream* os) {
  *os << b.name;
}

class WithoutTheLibrary : public testing::TestWithParam<Broken> {};

TEST_P(WithoutTheLibrary, TheHostRunsOnAfterOneWarning) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString libraries = dir.filePath(QStringLiteral("lib"));
  ASSERT_TRUE(QDir().mkpath(libraries));
  ASSERT_TRUE(QFile::copy(QStringLiteral(KESTROVA_QT_LIBRARY_PATH),
                          libraries + QStringLiteral("/" KESTROVA_QT_SONAME)));
  const QString core = libraries + QStringLiteral("/" KESTROVA_CORE_SONAME);
  if (const char* beside = GetParam().beside) {
    if (*beside) {
      ASSERT_TRUE(QFile::copy(QString::fromUtf8(beside), core));
    } else {
      QFile empty(core);
      ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
  }
  const Outcome run = runHost(dir, libraries);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("after start: "), std::string::npos) << run.out << run.err;
  const auto lines = warnings(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_NE(lines[0].find(GetParam().warning), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("the application runs without it"), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Table, WithoutTheLibrary,
    testing::Values(
        Broken{"Missing", nullptr, KESTROVA_CORE_SONAME ": cannot open shared object file"},
        Broken{"Unloadable", "", "file too short"},
        Broken{"OfAnotherVersion", KESTROVA_QT_OTHER_CORE_PATH,
               "is not the library this integration was built for (backend table version"}),
    [](const testing::TestParamInfo<Broken>& p) { return std::string(p.param.name); });

}  // namespace
