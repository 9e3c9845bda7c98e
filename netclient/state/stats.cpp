/*
 * Gathers the decoder's figures into one record, walking the whole reference graph on each call.
 */
#include "netclient/state/stats.hpp"

namespace state {

DecoderStats decoder_stats(const schema::Decoder& d) {
  DecoderStats s;
  s.decode_errors = d.failures;
  s.last_error = d.last_error.value_or(std::string());
  s.refs = d.refs.size();
  // Ids without an object count too, so an empty table gives 1 here beside 0 refs.
  s.reachable = d.reachable_refs();
  s.counts = zelk::counts(d);
  return s;
}

}  // namespace state
