// The day clock: advances a day fraction (0 midnight, 0.25 dawn, 0.5 noon,
// 0.75 dusk) by a time step exactly as the server does. Days run at 0.8 of
// the nominal speed, nights at 2.0, and dawn and dusk slow to 0.35.
#pragma once

namespace world::time {

// Day rate at fraction t (multiples of one day per day length).
double day_rate(double t) noexcept;

// The fraction t advanced by dt seconds over a day of `day_length` seconds,
// wrapped with JavaScript's remainder: a negative result stays negative.
double advance_time(double t, double dt, double day_length) noexcept;

// As above with the world document's DAY_LENGTH_SEC.
double advance_time(double t, double dt);

}  // namespace world::time
