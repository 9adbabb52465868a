/*
 * Ranks tickets by sorting them paired with their indexes, then writes each rank back at its
 * index.
 */
#include "app/queue_line.h"

#include <algorithm>
#include <utility>

namespace tv {

std::vector<std::size_t> linePlaces(const std::vector<std::uint64_t>& tickets) {
  std::vector<std::pair<std::uint64_t, std::size_t>> line;  // (ticket, index)
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    if (tickets[i] != 0) line.emplace_back(tickets[i], i);
  }
  // Tickets {7, 0, 3} sort to (3, 2), (7, 0), giving places {2, 0, 1}.
  std::sort(line.begin(), line.end());
  std::vector<std::size_t> places(tickets.size(), 0);
  for (std::size_t n = 0; n < line.size(); ++n) places[line[n].second] = n + 1;
  return places;
}

}  // namespace tv
