// Name lookups for the connections to the server, which a stop or a deadline
// can end and which never wait on one another. The system's resolver blocks
// for as long as it waits for a DNS server that does not answer (timeout ×
// attempts, 15 s and more), and nothing interrupts it; so each lookup runs
// the resolver on a small thread of this library's own ("zelk-lookup") while
// the caller waits for whichever comes first: the answer, its stop or its
// deadline. A lookup given up runs on until the resolver returns, and holds
// up no other lookup meanwhile.
//
// Bound: at most `kMaxLookups` lookup threads run at once. A name and port
// asked for again while its lookup still runs waits for that same lookup
// (a script that starts over and over against a server whose name gets no
// answer holds one thread, not one per start); only distinct names beyond the
// bound are refused until some of them end.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <netdb.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>

namespace http {

// The most lookup threads running at once, for as many distinct names and
// ports. Each holds a stack of a few tens of KiB (resident) until its
// resolver returns.
inline constexpr std::size_t kMaxLookups = 64;

// A resolver's list of addresses, shared read-only by the callers that asked
// for the same name at the same time.
using Addresses = std::shared_ptr<const addrinfo>;

// The addresses of `host` for a TCP connection to `port`, in the resolver's
// order, or why there are none: the resolver's text, "Operation canceled" on
// a stop, "timed out" at the deadline, "too many name lookups waiting for an
// answer" past the bound above, "failed to spawn thread: " and the system's
// text when it refuses the lookup's thread, "out of memory". A stop or the
// deadline ends the wait at once. An address is taken as it is, on the
// calling thread. A failure of a lookup that began before this call is not
// taken: the name is asked again, within this call's own deadline (its
// addresses would be taken).
std::expected<Addresses, std::string> look_up(const std::string& host, const std::string& port,
                                              std::chrono::steady_clock::time_point deadline,
                                              const std::stop_token& stop = {});

// For the library's end, once its other threads have ended: gives the
// lookups still running up to `grace` to return, and joins every lookup
// thread that has. A lookup thread cannot be interrupted and returns into
// this library's code when its resolver returns, so while some still run,
// the library is kept loaded for the rest of the process (closing it leaves
// it mapped). Returns how many still run.
std::size_t end_lookups(std::chrono::milliseconds grace) noexcept;

// The lookup threads not joined yet: each may still run this library's code
// (one let go of at the process's exit included). Needs no memory.
std::size_t lookup_threads() noexcept;

}  // namespace http
