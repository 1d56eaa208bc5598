#include "host/display/png_file.h"

#include <png.h>

#include <cstring>

namespace host {

Status WritePng(const std::string& path, int width, int height, const std::vector<RgbDot>& dots) {
  if (width <= 0 || height <= 0 || dots.size() != static_cast<size_t>(width) * height) {
    return Status::Failed("no picture to write");
  }
  std::vector<png_byte> rgb(dots.size() * 3);
  for (size_t i = 0; i < dots.size(); ++i) {
    rgb[3 * i] = static_cast<png_byte>(dots[i] >> 16);
    rgb[3 * i + 1] = static_cast<png_byte>(dots[i] >> 8);
    rgb[3 * i + 2] = static_cast<png_byte>(dots[i]);
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
    Status failed = Status::Failed(image.message);
    png_image_free(&image);
    return failed;
  }
  return {};
}

Status ReadPng(const std::string& path, int* width, int* height, std::vector<RgbDot>* dots) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    return Status::Failed("cannot read " + path + ": " + image.message);
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    Status failed = Status::Failed("cannot read " + path + ": " + image.message);
    png_image_free(&image);
    return failed;
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  dots->resize(static_cast<size_t>(*width) * *height);
  for (size_t i = 0; i < dots->size(); ++i) {
    (*dots)[i] = (RgbDot{rgb[3 * i]} << 16) | (RgbDot{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
  }
  return {};
}

}  // namespace host
