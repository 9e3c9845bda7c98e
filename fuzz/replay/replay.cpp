// The entry of a fuzz target built without libFuzzer: it feeds each input
// named on the command line to the target once, as libFuzzer does when it
// is handed files, and fuzzes nothing.
//
//   NAME [-max_len=N] PATH...
//
// A PATH is a file, or a folder whose files (in its subfolders too) are fed
// in the order of their paths. With -max_len, as with libFuzzer's, an input
// longer than N bytes is fed cut to its first N: the seed replay passes the
// length scripts/fuzz.sh gives the fuzzer, so that a seed runs here exactly
// as the fuzzer starts from it. Each input goes in a buffer of exactly its
// length, so that the sanitizers see a read past its end.
//
// Prints each input before feeding it (the last one named is the one that
// failed when the target stops the process) and "NAME: replayed N inputs"
// at the end. Exit status 0; 1 when a path cannot be read or there was no
// input at all (a replay of nothing would pass whatever the target does);
// 2 for a usage error. A failing input ends the process as it would end
// libFuzzer's: the target's abort or the sanitizer's report.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

int usage(const char* name, std::string_view why) {
  std::fprintf(stderr, "%s: %.*s\nusage: %s [-max_len=N] FILE_OR_FOLDER...\n", name, static_cast<int>(why.size()),
               why.data(), name);
  return 2;
}

bool read_file(const fs::path& path, std::vector<char>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 0 ? fs::path(argv[0]).filename().string() : "replay";
  std::size_t max_len = 0;  // none
  std::vector<fs::path> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    constexpr std::string_view flag = "-max_len=";
    if (arg.starts_with(flag)) {
      const std::string_view n = arg.substr(flag.size());
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), max_len);
      if (n.empty() || ec != std::errc() || end != n.data() + n.size()) {
        return usage(name.c_str(), "-max_len takes a whole number of bytes");
      }
    } else if (arg.starts_with("-")) {
      return usage(name.c_str(), "unknown option " + std::string(arg));
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.empty()) return usage(name.c_str(), "no input named");

  // Every input first, so that a path that cannot be read fails the run
  // before anything is fed.
  std::vector<fs::path> inputs;
  for (const fs::path& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      std::vector<fs::path> found;
      for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) found.push_back(it->path());
      }
      if (ec) {
        std::fprintf(stderr, "%s: can't read folder %s: %s\n", name.c_str(), p.c_str(), ec.message().c_str());
        return 1;
      }
      std::sort(found.begin(), found.end());
      inputs.insert(inputs.end(), found.begin(), found.end());
    } else if (fs::is_regular_file(p, ec)) {
      inputs.push_back(p);
    } else {
      std::fprintf(stderr, "%s: no file or folder %s\n", name.c_str(), p.c_str());
      return 1;
    }
  }

  if (inputs.empty()) {
    std::fprintf(stderr, "%s: no input in the folders named\n", name.c_str());
    return 1;
  }

  std::vector<char> bytes;
  for (const fs::path& p : inputs) {
    if (!read_file(p, bytes)) {
      std::fprintf(stderr, "%s: can't read %s\n", name.c_str(), p.c_str());
      return 1;
    }
    const std::size_t size = max_len > 0 ? std::min(bytes.size(), max_len) : bytes.size();
    if (size < bytes.size()) {
      std::printf("%s: %s (%zu bytes, cut to %zu)\n", name.c_str(), p.c_str(), bytes.size(), size);
    } else {
      std::printf("%s: %s (%zu bytes)\n", name.c_str(), p.c_str(), size);
    }
    std::fflush(stdout);
    // A fresh buffer of exactly the input's length, as libFuzzer gives.
    const auto data = std::make_unique<uint8_t[]>(size);
    std::copy_n(bytes.data(), size, data.get());
    LLVMFuzzerTestOneInput(data.get(), size);
  }
  std::printf("%s: replayed %zu inputs\n", name.c_str(), inputs.size());
  return 0;
}
