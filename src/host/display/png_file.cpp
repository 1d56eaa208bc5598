#include "host/display/png_file.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/files/output_file.h"

namespace host {

Status WritePng(const std::string& path, int width, int height, const std::vector<RgbDot>& dots,
                int stopFd) {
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
  const int fd = OpenForWriting(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, stopFd);
  std::FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    Status failed = Status::Failed(std::strerror(errno));
    if (fd >= 0) close(fd);
    return failed;
  }
  // As png_image_write_to_file does it, but opened as above: a FIFO's reader is waited for.
  Status written;
  if (!png_image_write_to_stdio(&image, file, 0, rgb.data(), 0, nullptr)) {
    written = Status::Failed(image.message);
    png_image_free(&image);
  } else if (std::fflush(file) != 0 || std::ferror(file) != 0) {
    written = Status::Failed(std::strerror(errno));
  }
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (std::fclose(file) != 0 && written.ok()) written = Status::Failed(std::strerror(errno));
  // A picture cut short is no picture (what libpng's own way does too); a device stays.
  if (!written.ok() && regular) unlink(path.c_str());
  return written;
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
