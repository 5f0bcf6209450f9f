// Moving items out of a std::deque queue.
#pragma once

#include <deque>
#include <optional>
#include <utility>

namespace quenlark::formats::detail {

// The oldest queued item, moved out; nullopt when the queue is empty.
template <class T>
std::optional<T> TakeFront(std::deque<T>& queue) {
  if (queue.empty()) return std::nullopt;
  std::optional<T> front(std::move(queue.front()));
  queue.pop_front();
  return front;
}

}  // namespace quenlark::formats::detail
