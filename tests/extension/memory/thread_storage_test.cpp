// The built library, opened with dlopen as the engine opens it, when the
// process runs out of address space while the library's threads work.
//
// An exception needs the C++ runtime's per-thread record. The runtime is
// linked into the library, so that record lives in the library's own
// thread-local storage; were that storage made lazily on a thread's first
// use, a throw of std::bad_alloc that is the first use would need memory
// there is none of, and the C library would end the whole process
// ("cannot allocate memory for thread-local data: ABORT", status 127). Here
// a scatter streamer is walked across the map under several limits on the
// address space: its rebuilds' allocations fail on their job threads, and
// each time the failure must reach the job's report ("ZelkScatter.update:
// out of memory") while the process lives on and exits by itself.
//
// The cause is checked directly as well: the built file must ask for its
// storage to be made with each thread.
//
// Each limit runs in a child process of its own (forked before the library
// is loaded, so each child loads it afresh). The sanitizers reserve far
// more address space than any limit here allows, so under them the test
// has nothing to measure and is skipped.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/harness/harness.hpp"
#include "tests/support/sanitized.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using engine::Variant;
using namespace std::chrono_literals;

using test_support::kSanitized;

// The process's address space now, in bytes.
uint64_t address_space() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// In the child: loads the library, readies a world and a streamer with all
// the memory it wants, then limits the address space to what is in use plus
// `headroom` and walks the streamer across the map, one update and take a
// frame. The engine's error lines go to standard error, which the parent
// has pointed at a file: no capture of the host's, which would need memory
// of its own for every line. Exits 0 after the walk, 3 when the set-up
// failed, 4 when anything else of the walk threw: the child must never
// fall back into the test runner.
void walk(uint64_t headroom) {
  if (!harness::load_shared(harness::shared_library_path())) std::_Exit(3);
  auto world = harness::create("ZelkWorld");
  auto scatter = harness::create("ZelkScatter");
  if (!world || !scatter) std::_Exit(3);
  if (!harness::call(world, "generate", {Variant(int64_t{0x12345}), Variant(int64_t{7})}).ok()) std::_Exit(3);
  if (!harness::call(scatter, "setup", {Variant(world)}).ok()) std::_Exit(3);
  std::vector<Variant> where{Variant(0.0), Variant(4096.0)};
  const std::vector<Variant> none;

  const rlimit limit{address_space() + headroom, RLIM_INFINITY};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  for (int frame = 0; frame < 240; ++frame) {
    // A new place every few frames, so that rebuilds keep coming.
    where[0] = Variant(1500.0 + 60.0 * (frame / 4));
    try {
      harness::call(scatter, "update", where);
      harness::call(scatter, "take", none);
    } catch (const std::bad_alloc&) {
      // The host's side of a call short of memory too (its arguments, its
      // error lines): the frame is passed over, as an engine would go on.
    }
    std::this_thread::sleep_for(4ms);
  }
}

[[noreturn]] void walk_under_limit(uint64_t headroom) noexcept {
  try {
    walk(headroom);
  } catch (...) {
    std::_Exit(4);
  }
  std::_Exit(0);
}

// The lines of a file that start with `prefix`.
int count_lines(const std::filesystem::path& file, std::string_view prefix) {
  std::ifstream in(file);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.starts_with(prefix);
  return n;
}

// The library's dynamic section and program headers, read from the built
// file: whether it asks for its thread-local storage in the block made with
// each thread (DF_STATIC_TLS), and how large that storage is.
struct TlsLayout {
  bool static_tls = false;
  uint64_t bytes = 0;
};

std::optional<TlsLayout> tls_layout(const std::filesystem::path& library) {
  std::ifstream in(library, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header;
  if (file.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return std::nullopt;
  TlsLayout layout;
  for (uint16_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr ph;
    const uint64_t at = header.e_phoff + uint64_t{i} * header.e_phentsize;
    if (at + sizeof ph > file.size()) return std::nullopt;
    std::memcpy(&ph, file.data() + at, sizeof ph);
    if (ph.p_type == PT_TLS) layout.bytes = ph.p_memsz;
    if (ph.p_type != PT_DYNAMIC) continue;
    for (uint64_t d = ph.p_offset; d + sizeof(Elf64_Dyn) <= ph.p_offset + ph.p_filesz && d + sizeof(Elf64_Dyn) <= file.size();
         d += sizeof(Elf64_Dyn)) {
      Elf64_Dyn dyn;
      std::memcpy(&dyn, file.data() + d, sizeof dyn);
      if (dyn.d_tag == DT_FLAGS) layout.static_tls = (dyn.d_un.d_val & DF_STATIC_TLS) != 0;
    }
  }
  return layout;
}

// The C library keeps about 1.6 KB for the storage of libraries opened after
// the program started, shared by all of them (graphics drivers take some);
// a library that asks for more than is left fails to open.
TEST(ThreadStorage, TheLibrarysStorageIsMadeWithEachThreadAndSmall) {
  const auto layout = tls_layout(harness::shared_library_path());
  ASSERT_TRUE(layout) << "not a 64-bit ELF file: " << harness::shared_library_path();
  EXPECT_TRUE(layout->static_tls);
  EXPECT_LE(layout->bytes, 256u);
}

TEST(ThreadStorage, ScatterJobsThatRunOutOfMemoryAreReportedAndTheProcessLives) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own reservations exceed every limit here";
  ASSERT_FALSE(harness::shared_library_path().empty());
  const test_support::TempFolder scratch("thread_storage");
  const std::filesystem::path& folder = scratch.path();
  int reported = 0;
  // Where rebuilds run out depends on how many workers they get (one a
  // core, each with its stack) and how the limit falls: about 2 to 10 MB
  // above the set-up; the larger limits hold a walk that runs out nowhere.
  for (const uint64_t headroom_mb : {2, 4, 6, 8, 10, 12, 20, 28, 44, 60}) {
    SCOPED_TRACE("headroom " + std::to_string(headroom_mb) + " MB");
    const auto errors = folder / ("errors-" + std::to_string(headroom_mb) + ".txt");
    std::fflush(stderr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) std::_Exit(3);
      walk_under_limit(headroom_mb << 20);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const int out_of_memory = count_lines(errors, "ERROR: ZelkScatter.update: out of memory");
    std::printf("headroom %llu MB: status %d, %d out-of-memory lines, %d other error lines\n",
                static_cast<unsigned long long>(headroom_mb), status, out_of_memory,
                count_lines(errors, "ERROR: ") - out_of_memory);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)))
        << "; its standard error ends:\n"
        << [&] {
             std::ifstream in(errors);
             std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             return all.substr(all.size() > 2000 ? all.size() - 2000 : 0);
           }();
    reported += out_of_memory;
  }
  // Some limit must have made a rebuild fail for want of memory, or the
  // test tried nothing.
  EXPECT_GT(reported, 0);
}

}  // namespace
