#include "host/display/screenshot.h"

#include <memory>

#include "host/display/png_file.h"

namespace host {

void CaptureScreen(const vpc::VirtualPc& pc, VgaView& view) {
  CaptureVgaView(pc.vga, !pc.options().vga, pc.Now() / vpc::Vga::kFrameClocks, view);
}

Status WriteScreenshot(const vpc::VirtualPc& pc, const std::string& path, int stopFd) {
  auto view = std::make_unique<VgaView>();
  CaptureScreen(pc, *view);
  VgaPicture picture;
  picture.Update(*view);
  return WritePng(path, picture.Width(), picture.Height(), picture.Dots(), stopFd);
}

}  // namespace host
