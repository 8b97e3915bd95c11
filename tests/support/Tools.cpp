/*
 * Runs the command's service as a child process and turns the files it or other commands leave
 * into values a test can compare. Reports are parsed whole and then addressed by dotted paths, and
 * images are decoded into one tightly packed buffer addressed by pixel. Missing or unreadable
 * input comes back as an empty or null result, so the test's own expectation reports it.
 */
#include "support/Tools.hpp"

#include <png.h>
#include <signal.h>

#include <cstdlib>

#include "platform/foundation/JSON.hpp"
#include "support/Support.hpp"

namespace testing_support {

ServeChild::ServeChild(std::vector<std::string> args)
    : child_([&] {
        // Port 0 lets the system pick a free port, which is why the address has to be read back
        // from the child's output.
        std::vector<std::string> argv = {KESTROVA_TOOL_PATH, "serve", "--port", "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
      }()) {
  auto line = child_.readLine();
  if (line && line->ends_with("/api/")) base_ = *line;
}

std::string ServeChild::origin() const {
  // Drops the five characters of "/api/", which the constructor has checked are there whenever
  // base_ is not empty.
  return base_.empty() ? std::string() : base_.substr(0, base_.size() - 5);
}

std::optional<int> ServeChild::stop() {
  child_.signal(SIGTERM);
  return child_.wait();
}

platform::Value readJSONFile(const std::filesystem::path& path) {
  return platform::JSONSerialization::read(readFile(path), nullptr).value_or(platform::Value());
}

platform::Value at(const platform::Value& value, const std::string& path) {
  const platform::Value* v = &value;
  std::size_t start = 0;
  // For "windows.1.key" the keys are "windows", "1" and "key"; after the last one start is
  // path.size() + 1, which ends the loop.
  while (v != nullptr && start <= path.size()) {
    auto dot = path.find('.', start);
    if (dot == std::string::npos) dot = path.size();
    const std::string key = path.substr(start, dot - start);
    if (const platform::Array* list = v->array()) {
      char* end = nullptr;
      const unsigned long i = std::strtoul(key.c_str(), &end, 10);
      // The whole segment must be a number within the list: "1x" stops short of the end, and "-1"
      // wraps to a huge index.
      v = (end != key.c_str() && *end == '\0' && i < list->size()) ? &(*list)[i] : nullptr;
    } else {
      v = v->find(key);
    }
    start = dot + 1;
  }
  return v ? *v : platform::Value();
}

std::vector<double> colorAt(const platform::Value& value, const std::string& path) {
  std::vector<double> out;
  // Kept in a local because list points into it.
  const platform::Value c = at(value, path);
  if (const platform::Array* list = c.array())
    for (const auto& x : *list)
      out.push_back(x.doubleValue());
  return out;
}

std::vector<int> DecodedPNG::pixel(unsigned x, unsigned y) const {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  // Without the x check, an x past the right edge would read from the next row. In an image 3
  // wide, pixel(1, 1) starts at byte (3 + 1) * 4 = 16.
  if (x >= width || y >= height || at + 3 >= rgba.size()) return {};
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

std::optional<DecodedPNG> decodePNG(const std::filesystem::path& path) {
  const std::string bytes = readFile(path);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it.
  image.format = PNG_FORMAT_RGBA;
  DecodedPNG out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace testing_support

namespace platform {
// GoogleTest finds this by argument-dependent lookup, so it has to live in Value's namespace.
void PrintTo(const Value& value, std::ostream* os) {
  *os << JSONSerialization::write(value, nullptr).value_or(value.description());
}
}  // namespace platform
