#pragma once
// The editor's preview: the picture `kestrova preview` draws, made by the same code in a child
// process (kestrova-service-preview), since the simulated host it draws in is process-wide.
// A child that runs past its time is killed; only a few run at once.

#include <chrono>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "kestrova/base/Value.hpp"
#include "kestrova/config/Read.hpp"

namespace kestrova::server {

struct PreviewOptions {
  // The program and the words before the configuration file; empty: kestrova-service-preview
  // (previewProgram()).
  std::string program;
  std::vector<std::string> arguments;
  // A preview holds one of the server's threads: a short wait for a turn (then "busy") and a
  // bound on the child keep check-ins from waiting behind a burst of previews.
  std::chrono::milliseconds timeout{5000};
  std::chrono::milliseconds queueWait{500};  // for a free turn when `concurrency` are running
  int concurrency = 2;                       // 1 to 16
};

struct PreviewResult {
  std::optional<std::string> png;
  std::string note;   // what the preview command said last (why nothing, or what is drawn)
  bool busy = false;  // no turn came free in time
  // What only the library's own layout tells: texts that do not fit, the contrast of texts as
  // they are drawn; and the configuration's fonts the picture drew in the system font.
  std::vector<config::Finding> findings;
  std::vector<std::string> missingFonts;
};

// kestrova-service-preview beside this executable (a build tree), else in ../libexec/kestrova/
// (an install under any prefix), else where the build meant to install it.
std::string previewProgram();

class PreviewRenderer {
 public:
  explicit PreviewRenderer(PreviewOptions options);
  // configuration: a check-in answer or its "ui" dictionary; screen: "WxH" in points.
  PreviewResult render(const base::Value& configuration, const std::string& screen);

 private:
  PreviewOptions options_;
  std::counting_semaphore<16> turns_;
};

}  // namespace kestrova::server
