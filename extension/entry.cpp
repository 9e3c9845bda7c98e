// The single exported function of libzelk_native: the engine calls it with
// its procedure-address getter, the library handle and the initialisation
// record to fill. Nothing may unwind into the engine from here.
#include "engine/errors.hpp"
#include "extension/extension.hpp"

namespace {

// Keeps the library's thread-local storage in the block that the C library
// sets aside for every thread when the thread is made (and, for the threads
// that already run when the library is opened, at the opening), instead of
// making it on each thread's first use. That storage holds the C++ runtime's
// per-thread record, which every throw needs, since the runtime is linked
// into the library. Made on first use, it would be made by whatever touches
// it first, which can be a std::bad_alloc thrown on a job thread when memory
// is gone: the C library cannot make it then and ends the whole process
// ("cannot allocate memory for thread-local data"), so the job's own report
// of running out of memory never comes. One variable of the initial-exec
// model, used below, marks the whole library for the made-in-advance block;
// the library needs a few dozen bytes of it, far inside the reserve of about
// 1.6 KB that the C library keeps for all the libraries opened after the
// program started. When those opened before it used the reserve up, opening
// it fails ("cannot allocate memory in static TLS block"). Closing it gives
// the bytes back unless a library opened after it holds some of the reserve,
// so a host that opens and closes it again and again does not run out.
__attribute__((tls_model("initial-exec"))) thread_local unsigned char t_storage_in_advance = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) engine::gde::GDExtensionBool zelk_library_init(
    engine::GetProcAddress get_proc_address, engine::LibraryHandle library, engine::InitRecord* record) noexcept {
  // The use that keeps the variable, and with it the model, in the library.
  unsigned char* const in_advance = &t_storage_in_advance;
  asm volatile("" : : "r"(in_advance) : "memory");
  try {
    return extension::library_init(get_proc_address, library, record) ? 1 : 0;
  } catch (...) {
    // The binding layer catches its own faults; this is the last guard.
    engine::print_error("libzelk_native: fault while entering the engine");
    return 0;
  }
}
