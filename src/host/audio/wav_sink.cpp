#include "host/audio/wav_sink.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace host {
namespace {

constexpr uint32_t kHeaderBytes = 44;
// The RIFF size (data + 36) must fit in 32 bits; keep whole samples.
constexpr uint64_t kMaxDataBytes = (0xFFFFFFFFull - 36) & ~uint64_t{1};

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void MakeHeader(uint8_t* h, uint32_t rate, uint32_t dataBytes) {
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);        // fmt chunk size
  Put16(h + 20, 1);         // PCM
  Put16(h + 22, 1);         // mono
  Put32(h + 24, rate);
  Put32(h + 28, rate * 2);  // bytes per second
  Put16(h + 32, 2);         // bytes per frame
  Put16(h + 34, 16);        // bits per sample
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, dataBytes);
}

}  // namespace

WavSink::WavSink(const std::string& path, uint32_t rate, bool paced)
    : path_(path), rate_(rate) {
  if (paced) pacer_.emplace(rate);
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    Fail("cannot create");
    return;
  }
  uint8_t header[kHeaderBytes];
  MakeHeader(header, rate_, 0);
  if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) Fail("cannot write");
}

WavSink::~WavSink() { Close(); }

void WavSink::Fail(const char* what) {
  if (error_.empty()) error_ = std::string(what) + " " + path_ + ": " + std::strerror(errno);
}

size_t WavSink::WaitForRoom(size_t wanted) {
  if (file_ == nullptr || !pacer_) return wanted;
  return pacer_->WaitForRoom(wanted);
}

void WavSink::Write(const float* samples, size_t count) {
  if (file_ == nullptr) return;
  if (pacer_) pacer_->Written(count);
  if (!Ok()) return;
  count = std::min<uint64_t>(count, (kMaxDataBytes - dataBytes_) / 2);
  uint8_t chunk[4096];
  while (count > 0) {
    const size_t n = std::min(count, sizeof chunk / 2);
    for (size_t i = 0; i < n; ++i) {
      const float v = std::clamp(samples[i], -1.0f, 1.0f);
      Put16(chunk + 2 * i, uint16_t(int16_t(std::lrint(v * 32767.0f))));
    }
    if (std::fwrite(chunk, 2, n, file_) != n) {
      Fail("cannot write");
      return;
    }
    dataBytes_ += 2 * n;
    samples += n;
    count -= n;
  }
}

void WavSink::Close() {
  if (file_ == nullptr) return;
  uint8_t header[kHeaderBytes];
  MakeHeader(header, rate_, uint32_t(dataBytes_));
  if (std::fseek(file_, 0, SEEK_SET) != 0 ||
      std::fwrite(header, 1, sizeof header, file_) != sizeof header) {
    Fail("cannot finish");
  }
  if (std::fclose(file_) != 0) Fail("cannot finish");
  file_ = nullptr;
}

std::unique_ptr<WavSink> OpenWavFile(const std::string& path, uint32_t rate, bool paced,
                                     std::string* errorMessage) {
  auto sink = std::make_unique<WavSink>(path, rate, paced);
  if (!sink->Ok()) {
    if (errorMessage != nullptr) *errorMessage = sink->Error();
    sink->Close();
    return nullptr;
  }
  return sink;
}

}  // namespace host
