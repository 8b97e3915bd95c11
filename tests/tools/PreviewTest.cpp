/*
 * Runs the preview command as a child process and checks its exit status, its messages and the PNG
 * it writes. A test makes a Sandbox and calls preview(), which writes the given JSON to
 * config.json and returns the finished run; the test then decodes out.png from the same folder.
 * leftNothing() comes last in a test, so that it covers the runs made there.
 */
#include <gtest/gtest.h>

#include "support/Child.hpp"
#include "support/Support.hpp"
#include "support/Tools.hpp"

using testing_support::TempDir;

namespace {

// Runs preview in a sandbox: its temporary folder, home and state home are empty folders of
// the test, so that anything it leaves behind shows.
struct Sandbox {
  TempDir dir, tmp, home;
  testing_support::RunResult preview(const std::string& config, std::vector<std::string> extra) {
    testing_support::writeFile(dir / "config.json", config);
    // Input and picture stay in dir, which leftNothing() does not look at, so the wanted output
    // does not count as litter.
    std::vector<std::string> argv = {KESTROVA_TOOL_PATH, "preview", (dir / "config.json").string(),
                                     "--out", (dir / "out.png").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return testing_support::run(argv,
                                {"TMPDIR=" + tmp.path().string(), "HOME=" + home.path().string(),
                                 "XDG_STATE_HOME=" + (home / "state").string()});
  }
  bool leftNothing() const {
    return std::filesystem::is_empty(tmp.path()) && std::filesystem::is_empty(home.path());
  }
};

TEST(Preview, DrawsTheScreenAtTheSizeAskedForThroughTheLibrarysModels) {
  Sandbox s;
  auto r = s.preview(R"({"frozen":true,"ui":{"type":"view","background":{"color":"#1E3A5F"},
      "title":{"text":"Update required","color":"#FFFFFF"},
      "cancel_button":{"title":{"text":"Later"}}}})",
                     {"--screen", "320x480"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");  // the library's console stays quiet
  auto png = testing_support::decodePNG(s.dir / "out.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 640u);  // two pixels per point
  EXPECT_EQ(png->height, 960u);
  // The screen's own colour, opaque, in a corner where nothing else is drawn.
  EXPECT_EQ(png->pixel(4, 4), (std::vector<int>{0x1E, 0x3A, 0x5F, 255}));
  EXPECT_TRUE(s.leftNothing());
}

TEST(Preview, DrawsAnAlertFromTheUiDictionaryAlone) {
  Sandbox s;
  auto r = s.preview(R"({"type":"popup","title":{"text":"Please update"},
      "cancel_button":{"title":{"text":"OK"}}})",
                     {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the alert drawn to"), std::string::npos) << r.err;
  auto png = testing_support::decodePNG(s.dir / "out.png");
  ASSERT_TRUE(png);
  // Without --screen the size is 390x844 points: 780 by 1688 at two pixels per point.
  EXPECT_EQ(png->width, 780u);
  EXPECT_EQ(png->height, 1688u);
  EXPECT_TRUE(s.leftNothing());
}

TEST(Preview, SaysWhenNothingWouldBeShown) {
  Sandbox s;
  // Case matters in the type: "view" draws a screen above, "View" shows nothing.
  auto unknown = s.preview(R"({"frozen":true,"ui":{"type":"View"}})", {});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("nothing is shown"), std::string::npos) << unknown.err;
  // Checked before the next runs, which are given the same output path.
  EXPECT_TRUE(testing_support::decodePNG(s.dir / "out.png"));  // the app alone

  auto noUi = s.preview(R"({"frozen":true})", {});
  EXPECT_EQ(noUi.status, 1);
  EXPECT_NE(noUi.err.find("no \"ui\" dictionary"), std::string::npos) << noUi.err;

  EXPECT_EQ(s.preview("{not json", {}).status, 1);
  // A size that cannot be used is an argument error, status 2, unlike the status 1 of a
  // configuration that cannot be read.
  EXPECT_EQ(s.preview("{}", {"--screen", "0x0"}).status, 2);
  EXPECT_TRUE(s.leftNothing());
}

}  // namespace
