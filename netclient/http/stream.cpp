#include "netclient/http/stream.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "netclient/http/lookup.hpp"

namespace http {

using Clock = std::chrono::steady_clock;

struct Stream::Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  // The errno of the socket call that failed last under OpenSSL, 0 when the
  // socket reported the end of the stream.
  int sock_errno = 0;
  // A fatal TLS error happened: no close notice may follow.
  bool broken = false;

  ~Conn() { shut(); }

  void shut() noexcept {
    if (ssl != nullptr) {
      // One non-blocking attempt at the close notice; a peer that is gone
      // or a full buffer just means it is not sent.
      if (SSL_is_init_finished(ssl) && !broken) {
        ERR_clear_error();
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ssl = nullptr;
    }
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
    ERR_clear_error();
  }
};

std::string ssl_error_text(const char* fallback) {
  // The oldest error names the step that failed, unless memory ran out on
  // the way: OpenSSL then queues its allocation failure beside errors that
  // only say something went wrong ("internal error").
  unsigned long e = 0;
  bool memory = false;
  for (unsigned long next = ERR_get_error(); next != 0; next = ERR_get_error()) {
    if (e == 0) e = next;
    memory = memory || ERR_GET_REASON(next) == ERR_R_MALLOC_FAILURE;
  }
  if (memory) return "out of memory";
  if (e == 0) return fallback;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  // "error:0A000086:SSL routines::certificate verify failed": keep the reason.
  std::string text(buf);
  if (const std::size_t colon = text.rfind(':'); colon != std::string::npos && colon + 1 < text.size()) {
    return text.substr(colon + 1);
  }
  return text;
}

namespace {

std::string errno_text(int err) { return std::strerror(err); }

enum class Wait : uint8_t { Ready, Timeout, Stopped };

// Waits until the socket is ready for `events` or the deadline passes.
// Ready also when in error: the next call reports it. With a stop token
// that can be stopped, waits in slices of at most 20 ms to notice it.
Wait wait_for(int fd, short events, Clock::time_point deadline, const std::stop_token& stop = {}) {
  constexpr auto kSlice = std::chrono::milliseconds(20);
  const bool stoppable = stop.stop_possible();
  while (true) {
    if (stoppable && stop.stop_requested()) return Wait::Stopped;
    auto left = deadline - Clock::now();
    const bool last = !stoppable || left <= kSlice;
    if (!last) left = kSlice;
    const auto ns = left.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() : 0;
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd p{fd, events, 0};
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    if (r > 0) return Wait::Ready;
    if (r == 0 && last) return Wait::Timeout;
    if (r < 0 && errno != EINTR) return Wait::Ready;
  }
}

Clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
  const auto now = Clock::now();
  // Far enough for any caller, without overflowing the clock.
  constexpr auto kLongest = std::chrono::hours(24 * 365);
  return now + std::min<std::chrono::nanoseconds>(std::max<std::chrono::nanoseconds>(timeout, {}), kLongest);
}

// --- A socket BIO that never raises SIGPIPE -------------------------------
// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE when
// the peer is gone; a library must not change the process's signal
// handling, so sends go through send(2) with MSG_NOSIGNAL instead.

Stream::Conn* conn_of(BIO* b) { return static_cast<Stream::Conn*>(BIO_get_data(b)); }

int bio_write(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  Stream::Conn* c = conn_of(b);
  const ssize_t n = ::send(c->fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    BIO_set_retry_write(b);
  } else {
    c->sock_errno = errno;
  }
  return -1;
}

int bio_read(BIO* b, char* data, int len) {
  BIO_clear_retry_flags(b);
  Stream::Conn* c = conn_of(b);
  const ssize_t n = ::recv(c->fd, data, static_cast<std::size_t>(len), 0);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    BIO_set_retry_read(b);
  } else {
    c->sock_errno = errno;
  }
  return -1;
}

long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

int bio_destroy(BIO*) { return 1; }

BIO_METHOD* socket_method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zelk socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, bio_write);
      BIO_meth_set_read(m, bio_read);
      BIO_meth_set_ctrl(m, bio_ctrl);
      BIO_meth_set_create(m, bio_create);
      BIO_meth_set_destroy(m, bio_destroy);
    }
    return m;
  }();
  return method;
}

// --- The client context ----------------------------------------------------
// Loading the trust store takes milliseconds, so one context serves every
// connection; it is made again when SSL_CERT_FILE or SSL_CERT_DIR change.

struct ContextCache {
  std::mutex mutex;
  std::shared_ptr<SSL_CTX> ctx;
  std::string key;
};

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::expected<std::shared_ptr<SSL_CTX>, std::string> client_context() {
  // Never destroyed: a network thread that is still connecting while the
  // library unloads may use it until it is stopped and joined.
  static ContextCache& cache = *new ContextCache;
  const std::string key = env_or_empty(X509_get_default_cert_file_env()) + '\n' +
                          env_or_empty(X509_get_default_cert_dir_env());
  std::lock_guard lock(cache.mutex);
  if (cache.ctx && cache.key == key) return cache.ctx;
  ERR_clear_error();
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  if (raw == nullptr) return std::unexpected(ssl_error_text("can't make a TLS context"));
  std::shared_ptr<SSL_CTX> ctx(raw, SSL_CTX_free);
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(raw) != 1) {
    return std::unexpected(ssl_error_text("can't load the trusted certificates"));
  }
  SSL_CTX_set_mode(raw, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A peer that closes without a close notice ends the stream like one
  // that sends it: every reader here has its own framing or reads to the end.
  SSL_CTX_set_options(raw, SSL_OP_IGNORE_UNEXPECTED_EOF);
  cache.ctx = ctx;
  cache.key = key;
  return ctx;
}

bool is_ip_literal(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Connects one address within the deadline; the socket, or the errno
// (ECANCELED when stopped).
std::expected<int, int> connect_one(const addrinfo* ai, Clock::time_point deadline, const std::stop_token& stop) {
  const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return std::unexpected(errno);
  int err = 0;
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    err = errno;
    if (err == EINPROGRESS || err == EINTR) {
      if (const Wait w = wait_for(fd, POLLOUT, deadline, stop); w != Wait::Ready) {
        err = w == Wait::Stopped ? ECANCELED : ETIMEDOUT;
      } else {
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
  }
  if (err != 0) {
    ::close(fd);
    return std::unexpected(err);
  }
  return fd;
}

IoError timeout_error() { return {IoError::Kind::Timeout, "timed out"}; }

}  // namespace

Stream::Stream(std::unique_ptr<Conn> conn) noexcept : conn_(std::move(conn)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

int Stream::tcp() const noexcept { return conn_ ? conn_->fd : -1; }
bool Stream::is_tls() const noexcept { return conn_ && conn_->ssl != nullptr; }

void Stream::close() noexcept {
  if (conn_) conn_->shut();
}

std::expected<Stream, std::string> Stream::connect(const Endpoint& endpoint, std::chrono::nanoseconds timeout,
                                                  std::stop_token stop) {
  const auto deadline = deadline_after(timeout);
  const std::string host = endpoint.bare_host();
  const std::string port = std::to_string(endpoint.port);

  auto list = look_up(host, port, deadline, stop);
  if (!list) return std::unexpected(fmt::format("can't resolve {}: {}", endpoint.host, list.error()));
  const addrinfo* found = list->get();
  if (found == nullptr) return std::unexpected(fmt::format("no address for {}", endpoint.host));

  // Every address in the resolver's order: "localhost" may name ::1 first
  // while the server listens on 127.0.0.1 only.
  auto conn = std::make_unique<Conn>();
  int last_err = ETIMEDOUT;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    auto fd = connect_one(ai, deadline, stop);
    if (fd) {
      conn->fd = *fd;
      break;
    }
    last_err = fd.error();
    if (last_err == ECANCELED || Clock::now() >= deadline) break;
  }
  if (conn->fd < 0) {
    return std::unexpected(fmt::format("can't reach {}:{}: {}", endpoint.host, endpoint.port, errno_text(last_err)));
  }
  const int one = 1;
  ::setsockopt(conn->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!endpoint.tls) return Stream(std::move(conn));

  const auto tls_error = [&](const std::string& why) {
    return std::unexpected(fmt::format("TLS to {}: {}", endpoint.host, why));
  };
  // An empty name would switch the name check off.
  if (host.empty()) return tls_error("no host name to verify");
  auto ctx = client_context();
  if (!ctx) return std::unexpected(ctx.error());
  BIO_METHOD* method = socket_method();
  if (method == nullptr) return std::unexpected(ssl_error_text("can't make a socket BIO"));
  ERR_clear_error();
  conn->ssl = SSL_new(ctx->get());
  if (conn->ssl == nullptr) return tls_error(ssl_error_text("can't start a session"));
  BIO* bio = BIO_new(method);
  if (bio == nullptr) return tls_error(ssl_error_text("can't make a socket BIO"));
  BIO_set_data(bio, conn.get());
  SSL_set_bio(conn->ssl, bio, bio);
  if (is_ip_literal(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(conn->ssl), host.c_str()) != 1) {
      return tls_error(ssl_error_text("bad address"));
    }
  } else {
    if (SSL_set_tlsext_host_name(conn->ssl, host.c_str()) != 1 || SSL_set1_host(conn->ssl, host.c_str()) != 1) {
      return tls_error(ssl_error_text("bad host name"));
    }
  }
  SSL_set_connect_state(conn->ssl);
  while (true) {
    ERR_clear_error();
    conn->sock_errno = 0;
    const int r = SSL_do_handshake(conn->ssl);
    if (r == 1) break;
    const int e = SSL_get_error(conn->ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      const Wait w = wait_for(conn->fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, stop);
      if (w == Wait::Timeout) return tls_error("timed out");
      if (w == Wait::Stopped) return tls_error("stopped");
      continue;
    }
    if (const long v = SSL_get_verify_result(conn->ssl); v != X509_V_OK) {
      ERR_clear_error();
      return tls_error(std::string("certificate verify failed: ") + X509_verify_cert_error_string(v));
    }
    if (e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN) {
      const std::string why = conn->sock_errno != 0 ? errno_text(conn->sock_errno) : "closed by peer";
      return tls_error(ssl_error_text(why.c_str()));
    }
    return tls_error(ssl_error_text("handshake failed"));
  }
  return Stream(std::move(conn));
}

std::expected<std::size_t, IoError> Stream::read(std::span<uint8_t> buffer, std::chrono::nanoseconds timeout) {
  if (!conn_ || conn_->fd < 0) return std::unexpected(IoError{IoError::Kind::Closed, "already closed"});
  if (buffer.empty()) return 0;
  const auto deadline = deadline_after(timeout);
  Conn& c = *conn_;
  while (true) {
    if (c.ssl == nullptr) {
      const ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), 0);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) return std::unexpected(IoError{IoError::Kind::Closed, "closed by peer"});
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return std::unexpected(IoError{IoError::Kind::Failed, errno_text(errno)});
      }
      if (wait_for(c.fd, POLLIN, deadline) != Wait::Ready) return std::unexpected(timeout_error());
      continue;
    }
    ERR_clear_error();
    c.sock_errno = 0;
    std::size_t got = 0;
    if (SSL_read_ex(c.ssl, buffer.data(), buffer.size(), &got) == 1) return got;
    const int e = SSL_get_error(c.ssl, 0);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (wait_for(c.fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline) != Wait::Ready) {
        return std::unexpected(timeout_error());
      }
      continue;
    }
    if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && c.sock_errno == 0)) {
      ERR_clear_error();
      return std::unexpected(IoError{IoError::Kind::Closed, "closed by peer"});
    }
    c.broken = true;
    if (e == SSL_ERROR_SYSCALL) {
      ERR_clear_error();
      return std::unexpected(IoError{IoError::Kind::Failed, errno_text(c.sock_errno)});
    }
    return std::unexpected(IoError{IoError::Kind::Failed, ssl_error_text("TLS read failed")});
  }
}

std::expected<void, IoError> Stream::write(std::span<const uint8_t> bytes, std::chrono::nanoseconds timeout) {
  if (!conn_ || conn_->fd < 0) return std::unexpected(IoError{IoError::Kind::Closed, "already closed"});
  const auto deadline = deadline_after(timeout);
  Conn& c = *conn_;
  std::size_t done = 0;
  const auto fail = [&](IoError::Kind kind, std::string text) {
    return std::unexpected(IoError{kind, std::move(text), done});
  };
  while (done < bytes.size()) {
    const std::span<const uint8_t> rest = bytes.subspan(done);
    if (c.ssl == nullptr) {
      const ssize_t n = ::send(c.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) return fail(IoError::Kind::Failed, "failed to write whole buffer");
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(IoError::Kind::Failed, errno_text(errno));
      if (wait_for(c.fd, POLLOUT, deadline) != Wait::Ready) return fail(IoError::Kind::Timeout, "timed out");
      continue;
    }
    ERR_clear_error();
    c.sock_errno = 0;
    std::size_t put = 0;
    // In partial-write mode each call reports the records it has sent in
    // full; a record cut short by a full socket stays with OpenSSL, which
    // sends the rest of it when the same bytes are offered again.
    if (SSL_write_ex(c.ssl, rest.data(), rest.size(), &put) == 1) {
      if (put == 0) return fail(IoError::Kind::Failed, "failed to write whole buffer");
      done += put;
      continue;
    }
    const int e = SSL_get_error(c.ssl, 0);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (wait_for(c.fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline) != Wait::Ready) {
        return fail(IoError::Kind::Timeout, "timed out");
      }
      continue;
    }
    if (e == SSL_ERROR_ZERO_RETURN) {
      ERR_clear_error();
      return fail(IoError::Kind::Closed, "closed by peer");
    }
    c.broken = true;
    if (e == SSL_ERROR_SYSCALL) {
      ERR_clear_error();
      return fail(IoError::Kind::Failed, c.sock_errno != 0 ? errno_text(c.sock_errno) : "failed to write whole buffer");
    }
    return fail(IoError::Kind::Failed, ssl_error_text("TLS write failed"));
  }
  return {};
}

}  // namespace http
