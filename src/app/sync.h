// Pieces of the sync job that stand on their own: the duration in words of the time-left
// message and the estimate behind it.
#pragma once

#include <chrono>
#include <string>

namespace tv {

// "a minute" under 60 s (negative included), "%d min", "%d h" or "%d h %d min".
std::string humanDuration(std::chrono::nanoseconds d);

// The board message for fraction f after elapsed: none up to 0.02, then "About %s left" with
// the time left (elapsed × (1 − f) ÷ f, rounded to the minute, halves away from zero), or
// "Less than a minute left" while that is under a minute.
std::string timeLeftMessage(std::chrono::nanoseconds elapsed, double f);

}  // namespace tv
