/*
 * Encodes small pictures to PNG, decodes them again and looks them up by name, checking the pixels
 * that come back. A failure shows as an empty result, so the tests check the returned value
 * itself. The pictures on disk differ in their red value, which tells which file a lookup chose.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/uikit/UIImage.hpp"
#include "support/Support.hpp"

using platform::UIImage;
using testing_support::TempDir;

namespace {

// An opaque picture of one colour; value() throws when encoding gives nothing, so both sides must
// be above zero.
std::string pngOf(std::uint32_t w, std::uint32_t h, std::uint8_t red) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 0);
  for (std::size_t i = 0; i < px.size(); i += 4)
    px[i] = red, px[i + 3] = 255;
  return platform::UIImagePNGRepresentation(UIImage::imageWithPixels(w, h, px)).value();
}

TEST(UIImage, EncodesAndDecodesPixelsIntact) {
  // The alphas below 255 matter: if colour were multiplied by alpha on the way, the clear blue
  // pixel (0, 0, 255, 0) would come back as black.
  std::vector<std::uint8_t> px = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4};
  auto png = platform::UIImagePNGRepresentation(UIImage::imageWithPixels(2, 2, px));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  auto back = UIImage::imageWithData(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixelWidth(), 2u);
  EXPECT_EQ(back->rgba(), px);
}

TEST(UIImage, ImageNamedPrefersTheLargestScaleAndAcceptsAnExtension) {
  TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  testing_support::writeFile(dir / "App" / "Icon@2x.png", pngOf(4, 4, 2));
  testing_support::writeFile(dir / "App" / "Icon.png", pngOf(2, 2, 1));
  testing_support::writeFile(dir / "App" / "Broken@3x.png", "not a png");
  testing_support::writeFile(dir / "App" / "Broken.png", pngOf(1, 1, 9));

  auto icon = UIImage::imageNamed("Icon");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->scale(), 2);
  EXPECT_EQ(icon->rgba()[0], 2);
  EXPECT_EQ(UIImage::imageNamed("Icon.png")->rgba()[0], 1);
  EXPECT_EQ(UIImage::imageNamed("Broken")->rgba()[0], 9);  // an unreadable variant is skipped
  EXPECT_FALSE(UIImage::imageNamed("Missing"));
  EXPECT_FALSE(UIImage::imageNamed("../App/Icon"));
  EXPECT_FALSE(UIImage::imageNamed(""));
}

TEST(UIImage, WhatCannotBeDecodedOrEncodedGivesNothing) {
  std::string png = pngOf(3, 3, 7);
  EXPECT_FALSE(UIImage::imageWithData(png.substr(0, png.size() / 2)));  // cut short
  EXPECT_FALSE(UIImage::imageWithData(""));
  EXPECT_FALSE(platform::UIImagePNGRepresentation(nullptr));
  EXPECT_FALSE(platform::UIImagePNGRepresentation(UIImage::imageWithPixels(0, 0, {})));
  // 2 by 2 pixels take 16 bytes of RGBA, not 3.
  EXPECT_FALSE(platform::UIImagePNGRepresentation(UIImage::imageWithPixels(2, 2, {1, 2, 3})));
  // A header claiming a side past the limit is refused before any pixel is read.
  std::string huge = pngOf(1, 1, 0);
  const std::uint32_t side = UIImage::kMaxSide + 1;
  // The width is big-endian at byte 16: 8 of signature, 4 of chunk length, 4 of chunk type.
  for (std::size_t i = 0; i < 4; ++i)
    huge[16 + i] = static_cast<char>((side >> (24 - 8 * i)) & 0xFF);
  // The checksum covers the type and the 13 data bytes, 17 from byte 12, and sits at byte 29.
  // Without a matching one the picture could be refused for its checksum and not for its width.
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);
  for (std::size_t i = 0; i < 4; ++i)
    huge[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
  EXPECT_FALSE(UIImage::imageWithData(huge));
}

}  // namespace
