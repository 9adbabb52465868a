// The line of work waiting on the queue, as the page shows it: each sync, each preparation and
// each read-aloud making takes a ticket from the one LineTickets when it is queued, so that the
// places of every kind follow the one first-in, first-out order in which the worker will take
// them.
//
// A ticket is taken just before the item is pushed, outside the queue's lock: two items queued
// at the same moment from two threads may run in the other order than their tickets say, and
// their places are then swapped until the first of them starts.
//
// Threads: any; LineTickets is an atomic counter.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace tv {

class LineTickets {
 public:
  // Tickets grow from 1; 0 means "not in line".
  std::uint64_t next() { return last_.fetch_add(1, std::memory_order_relaxed) + 1; }

 private:
  std::atomic<std::uint64_t> last_{0};
};

// The place in line of each ticket (1 for the lowest, the next to run), 0 where the ticket is 0.
std::vector<std::size_t> linePlaces(const std::vector<std::uint64_t>& tickets);

}  // namespace tv
