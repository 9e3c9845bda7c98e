// The reason given for an OpenSSL failure: the oldest queued error's own
// words, "out of memory" when an allocation failed among them (OpenSSL then
// queues it beside errors that say only "internal error"), the caller's
// text when nothing is queued; the queue is left empty either way.
#include <openssl/err.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/http/stream.hpp"

namespace {

TEST(SslErrorText, NamesTheReasonAndSaysWhenMemoryRanOut) {
  struct Case {
    std::vector<int> reasons;  // queued in this order
    std::string want;
  };
  const Case cases[] = {
      {{}, "fallback"},
      {{ERR_R_INTERNAL_ERROR}, "internal error"},
      {{ERR_R_PASSED_NULL_PARAMETER, ERR_R_INTERNAL_ERROR}, "passed a null parameter"},
      {{ERR_R_INTERNAL_ERROR, ERR_R_MALLOC_FAILURE}, "out of memory"},
      {{ERR_R_MALLOC_FAILURE}, "out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ERR_clear_error();
    for (const int r : c.reasons) ERR_raise(ERR_LIB_RAND, r);
    EXPECT_EQ(http::ssl_error_text("fallback"), c.want);
    EXPECT_EQ(ERR_peek_error(), 0u) << "the queue is emptied";
  }
}

}  // namespace
