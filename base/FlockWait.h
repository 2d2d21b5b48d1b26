#pragma once

#include <chrono>

namespace wardkeep {

// Takes an exclusive flock on fd, trying again every retry until deadline:
// flock() itself either never gives up or never waits. Returns 0 once the
// lock is held, EWOULDBLOCK when another holder kept it past the deadline, or
// the errno of any other failure.
int flockBefore(int fd, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds retry);

} // namespace wardkeep
