// Generated settlement names: the same name for the same world seed and
// settlement number as the game server gives.
#pragma once

#include <string>

namespace settlement {

// The name of settlement number `n` in the world of seed `seed`: a prefix of
// 30 and a suffix of 20 chosen by a 32-bit mix of ToInt32(seed) and
// ToInt32(n + 1). Any double is accepted (NaN and infinities count as 0).
std::string settlement_name(double seed, double n);

}  // namespace settlement
