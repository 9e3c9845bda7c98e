// The kept-token file reader on arbitrary file contents: it reads an object
// or refuses the file; a file it reads is saved (through the library's own
// temporary file) and read back with the new member added and every other
// member as it was, unless that would pass the reader's limit; a file it
// refuses or cannot grow is left byte for byte as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "netclient/http/tokens.hpp"

namespace {

namespace fs = std::filesystem;

// A folder of its own for the process, removed when it exits normally (the
// seed replay runs in every test run; a failure leaves it for a look).
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "zelk_tokens_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) abort();
    path_ = pattern;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const noexcept { return path_; }

 private:
  fs::path path_;
};

const fs::path& folder() {
  static const Folder dir;
  return dir.path();
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path file = folder() / "tokens.json";
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f << text;
  }
  const auto map = tokens::read_file(file);
  const auto saved = tokens::save(file, "http://fuzz", "user", std::string("token"));
  if (!map) {
    if (saved || slurp(file) != text) abort();
    return 0;
  }
  if (!saved) {
    // Only a file that the save would grow past what the reader takes, and
    // that one is left as it was.
    if (saved.error().find(" would be larger than ") == std::string::npos || slurp(file) != text) abort();
    return 0;
  }
  const auto back = tokens::read_file(file);
  if (!back) abort();
  json::Object want = *map;
  want.insert_or_assign(tokens::key("http://fuzz", "user"), json::Value(std::string("token")));
  if (!(json::Value(want) == json::Value(*back))) abort();
  // Nothing but the file and its lock file stays in the folder.
  for (const auto& e : fs::directory_iterator(folder())) {
    if (e.path() != file && e.path() != tokens::lock_path(file)) abort();
  }
  return 0;
}
