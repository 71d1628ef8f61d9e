// Properties of loading "config.json", on arbitrary file contents:
//  - decoding over the defaults and migrating never crash;
//  - a file that loads writes back (encodeConfig) to text that loads to the same value and needs
//    no further migration;
//  - app::load on that file agrees with decoding and migrating, and leaves on disk either the
//    file unchanged or, when it migrated, exactly encodeConfig of what it loaded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "state/app.h"
#include "state/config.h"

namespace {

// A private folder on a memory file system when there is one: every load that migrates saves
// the file durably, and a disk would make that the whole cost of an execution.
// Never destroyed, so the clean-up at exit can still read it.
const std::string& dataDir() {
  static const std::string* dir = [] {
    std::string base = std::filesystem::is_directory("/dev/shm")
                           ? "/dev/shm"
                           : std::filesystem::temp_directory_path().string();
    auto* made = new std::string(base + "/orvane-fuzz-config-XXXXXX");
    if (mkdtemp(made->data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(dataDir()); });
    return made;
  }();
  return *dir;
}

void writeWhole(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  config decoded = defaultConfig();
  const bool decodes = json::decode(input, decoded).ok();
  const bool migrated = decodes && migrateConfig(decoded);

  // The real load on the same bytes.
  const std::string path = dataDir() + "/config.json";
  writeWhole(path, input);
  app a;
  a.dir = dataDir();
  Status loaded;
  config fromLoad;
  {
    loaded = a.load();
    MutexLock lock(a.mu);
    fromLoad = a.cfg;
  }
  fuzzCheck(loaded.ok() == decodes, "app::load succeeds exactly when the text decodes", input);
  if (!decodes) {
    fuzzCheck(readWhole(path) == input, "a file that does not load is left as it was", input);
    return 0;
  }
  fuzzCheck(fromLoad == decoded, "app::load gives the decoded and migrated value", input);
  const std::string text = encodeConfig(decoded);
  fuzzCheck(readWhole(path) == (migrated ? text : std::string(input)),
            "app::load leaves the file unchanged or saves what it loaded", input);

  config again = defaultConfig();
  fuzzCheck(json::decode(text, again).ok(), "the written file decodes", input);
  fuzzCheck(!migrateConfig(again), "the written file needs no migration", input);
  fuzzCheck(again == decoded, "the written file loads to the same value", input);
  return 0;
}
