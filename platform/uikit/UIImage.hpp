#pragma once
// UIImage: a decoded bitmap (8-bit RGBA) from the main bundle, and its PNG representation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class UIImage {
 public:
  // Images larger than this on a side are refused (a PNG can claim any size).
  static constexpr std::uint32_t kMaxSide = 4096;

  // The image of that name in the main bundle folder, as the platform looks for it on a
  // 3x screen: name@3x.png, name@2x.png, name.png (or the name as given when it ends in
  // ".png"). nullptr when none is found or none decodes.
  static std::shared_ptr<const UIImage> imageNamed(const std::string& name);
  // Decodes PNG bytes; nullptr when they are not a PNG this platform reads.
  static std::shared_ptr<const UIImage> imageWithData(const std::string& png, double scale = 1);
  // A bitmap made in code (rows of width RGBA pixels, top to bottom).
  static std::shared_ptr<const UIImage> imageWithPixels(std::uint32_t width, std::uint32_t height,
                                                        std::vector<std::uint8_t> rgba,
                                                        double scale = 1);

  std::uint32_t pixelWidth() const { return width_; }
  std::uint32_t pixelHeight() const { return height_; }
  double scale() const { return scale_; }
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }

 private:
  std::uint32_t width_ = 0, height_ = 0;
  double scale_ = 1;
  std::vector<std::uint8_t> rgba_;
};

// PNG bytes of the image; nullopt when it cannot be encoded (no image, no pixels, a pixel
// buffer that does not match its size).
std::optional<std::string> UIImagePNGRepresentation(const std::shared_ptr<const UIImage>& image);

}  // namespace platform
