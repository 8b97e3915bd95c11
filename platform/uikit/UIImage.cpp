/*
 * Turns PNG bytes into 8-bit RGBA pixels and back through libpng. imageNamed picks resource names
 * from the main bundle and hands each file's bytes to imageWithData, which fills a new image
 * through decode; UIImagePNGRepresentation checks an image's size and buffer before encode writes
 * it. Both directions use memory callbacks instead of files, and a libpng error jumps back to the
 * setjmp in decode or encode, which frees what was made and reports false. Callers then get a null
 * pointer or nullopt, not a half-read picture.
 */
#include "platform/uikit/UIImage.hpp"

#include <png.h>

#include <cstring>

#include "platform/foundation/Bundle.hpp"

namespace platform {
namespace {

struct Reader {
  const std::string* bytes;
  std::size_t at = 0;
};

void readBytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // Comparing n with the bytes left, rather than adding it to at, cannot overflow. png_error does
  // not return, so the copy runs only when all n bytes are there.
  if (r->bytes->size() - r->at < n) png_error(png, "truncated");
  std::memcpy(out, r->bytes->data() + r->at, n);
  r->at += n;
}

void writeBytes(png_structp png, png_bytep in, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(in), n);
}

void flushNothing(png_structp) {}

// libpng reports errors by longjmp; nothing with a destructor may live across setjmp here.
bool decode(const std::string& bytes, std::uint32_t& width, std::uint32_t& height,
            std::vector<std::uint8_t>& rgba) {
  // The signature is only looked at here: the reader below still starts at byte 0, so libpng reads
  // those 8 bytes itself.
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
    return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  Reader reader{&bytes};
  // A raw pointer, because the jump would skip a vector's destructor; both ways out below delete
  // it.
  std::vector<png_bytep>* rows = new std::vector<png_bytep>();
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete rows;
    rgba.clear();
    return false;
  }
  png_set_read_fn(png, &reader, readBytes);
  png_set_user_limits(png, UIImage::kMaxSide, UIImage::kMaxSide);
  png_read_info(png, info);
  // These steps bring the PNG's layout to 4 bytes a pixel: palette and low-bit grey are expanded,
  // 16-bit samples cut to 8, grey spread to RGB, and 0xFF alpha added where there is none. They
  // must come before png_read_update_info, so that the row size checked below is the converted
  // one: a 100-pixel row takes 400 bytes.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) png_error(png, "layout");
  rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
  rows->resize(height);
  for (std::uint32_t y = 0; y < height; ++y)
    (*rows)[y] = rgba.data() + std::size_t{y} * width * 4;
  png_read_image(png, rows->data());
  // Reading on to the end chunk makes a file cut off after its pixels fail too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  delete rows;
  return width > 0 && height > 0;
}

bool encode(const UIImage& image, std::string& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  std::vector<png_bytep>* rows = new std::vector<png_bytep>();
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    delete rows;
    return false;
  }
  png_set_write_fn(png, &out, writeBytes, flushNothing);
  png_set_IHDR(png, info, image.pixelWidth(), image.pixelHeight(), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  auto* base = const_cast<std::uint8_t*>(image.rgba().data());
  rows->resize(image.pixelHeight());
  for (std::uint32_t y = 0; y < image.pixelHeight(); ++y)
    (*rows)[y] = base + std::size_t{y} * image.pixelWidth() * 4;
  png_write_image(png, rows->data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  delete rows;
  return true;
}

}  // namespace

std::shared_ptr<const UIImage> UIImage::imageWithData(const std::string& png, double scale) {
  auto image = std::make_shared<UIImage>();
  if (!decode(png, image->width_, image->height_, image->rgba_)) return nullptr;
  image->scale_ = scale;
  return image;
}

std::shared_ptr<const UIImage> UIImage::imageWithPixels(std::uint32_t width, std::uint32_t height,
                                                        std::vector<std::uint8_t> rgba,
                                                        double scale) {
  auto image = std::make_shared<UIImage>();
  image->width_ = width;
  image->height_ = height;
  image->rgba_ = std::move(rgba);
  image->scale_ = scale;
  return image;
}

std::shared_ptr<const UIImage> UIImage::imageNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  auto bundle = Bundle::mainBundle();
  std::vector<std::pair<std::string, double>> candidates;
  if (name.size() > 4 && name.ends_with(".png")) {
    candidates.emplace_back(name, 1);
  } else {
    candidates = {{name + "@3x.png", 3}, {name + "@2x.png", 2}, {name + ".png", 1}};
  }
  for (const auto& [file, scale] : candidates) {
    auto bytes = bundle->contentsOfResource(file);
    if (!bytes) continue;
    if (auto image = imageWithData(*bytes, scale)) return image;
  }
  return nullptr;
}

std::optional<std::string> UIImagePNGRepresentation(const std::shared_ptr<const UIImage>& image) {
  // encode points its rows straight into the buffer, so a shorter one would be read past its end;
  // a 2 by 3 image must hold 24 bytes.
  if (!image || image->pixelWidth() == 0 || image->pixelHeight() == 0 ||
      image->pixelWidth() > UIImage::kMaxSide || image->pixelHeight() > UIImage::kMaxSide ||
      image->rgba().size() != std::size_t{image->pixelWidth()} * image->pixelHeight() * 4)
    return std::nullopt;
  std::string out;
  if (!encode(*image, out)) return std::nullopt;
  return out;
}

}  // namespace platform
