// Runs a fuzz harness over the files and folders named on its command line, once each, as
// libFuzzer would run them; any finding aborts (sanitizers, or the harness's own checks).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path path = argv[i];
    if (fs::is_directory(path)) {
      for (const auto& e : fs::directory_iterator(path))
        if (e.is_regular_file()) inputs.push_back(e.path());
    } else if (fs::exists(path)) {
      inputs.push_back(path);
    }
  }
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  // A replay of nothing proves nothing: a seed folder moved or misspelt must not pass.
  if (inputs.empty()) {
    std::fprintf(stderr, "%s: no inputs in what it was given\n", argv[0]);
    return 1;
  }
  std::printf("%zu inputs ran\n", inputs.size());
  return 0;
}
