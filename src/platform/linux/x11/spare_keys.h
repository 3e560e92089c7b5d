// Where typed characters that no key of the keyboard carries go: onto spare keycodes (those
// without symbols), every group and level of each, as few mapping changes as possible.
//
// Each spare keycode can carry up to four groups of `levels` levels. A place ("slot") is
// numbered group first, then level, then keycode, so that low numbers need the fewest
// modifiers and no group change: with K keycodes and two levels, slots 0..K-1 are the first
// levels of the first group, K..2K-1 its second levels, 2K.. the next group.
//
// A plan starts from what the slots hold already (the keysyms of earlier shots stay on their
// keycodes between shots): a keysym found there is typed from there; a new one goes into an
// empty slot of the first group, else into the lowest slot (empty, or holding a keysym this
// segment has not used). When no slot is left, the shot is split: the next segment is one more
// mapping change.
//
// Pure logic, without X.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vantrel::platform::linux_x11 {

constexpr unsigned kMaxSpareGroups = 4;

struct SpareSlot {
  unsigned keycode = 0;
  unsigned group = 0;
  unsigned level = 0;
};

struct SpareLayout {
  std::vector<unsigned> keycodes;
  unsigned groups = kMaxSpareGroups;
  unsigned levels = 2;

  size_t perGroup() const { return keycodes.size() * levels; }
  size_t capacity() const { return perGroup() * groups; }
  SpareSlot slot(size_t index) const {
    const size_t count = keycodes.size();
    return SpareSlot{keycodes[index % count], static_cast<unsigned>(index / perGroup()),
                     static_cast<unsigned>((index / count) % levels)};
  }
  // The slot of keycode `at` (its position in `keycodes`), group and level.
  size_t index(size_t at, unsigned group, unsigned level) const {
    return group * perGroup() + level * keycodes.size() + at;
  }
};

// What each slot holds (0: nothing), one entry per slot of a layout.
using SpareContents = std::vector<uint32_t>;

struct SparePlan {
  // The slots' contents for each mapping change, in order; a shot whose keysyms all sit on
  // the spare keycodes already has one segment equal to the contents it started from.
  std::vector<SpareContents> segments;
  // For each keysym given (in order): its segment and slot.
  struct Place {
    size_t segment = 0;
    size_t slot = 0;
  };
  std::vector<Place> places;
};

// Plans `keysyms` (in typing order; none is 0) onto `layout`, starting from `current`, using
// only the slots numbered below `usable` (the others keep what they hold).
inline SparePlan planSpares(const SpareLayout& layout, const SpareContents& current,
                            const std::vector<uint32_t>& keysyms, size_t usable = SIZE_MAX) {
  SparePlan plan;
  if (keysyms.empty()) return plan;
  SpareContents contents = current;
  contents.resize(layout.capacity(), 0);
  plan.segments.push_back(contents);
  const size_t capacity = std::min(layout.capacity(), usable);
  if (capacity == 0) return plan;
  std::unordered_map<uint32_t, size_t> where;
  for (size_t i = 0; i < capacity; ++i) {
    if (contents[i]) where.emplace(contents[i], i);
  }
  std::unordered_set<size_t> used;  // slots the current segment types from
  for (uint32_t keysym : keysyms) {
    SpareContents* segment = &plan.segments.back();
    if (auto it = where.find(keysym); it != where.end()) {
      used.insert(it->second);
      plan.places.push_back({plan.segments.size() - 1, it->second});
      continue;
    }
    auto choose = [&]() -> std::optional<size_t> {
      for (size_t i = 0; i < layout.perGroup() && i < capacity; ++i) {
        if ((*segment)[i] == 0) return i;
      }
      for (size_t i = 0; i < capacity; ++i) {
        if ((*segment)[i] == 0 || !used.count(i)) return i;
      }
      return std::nullopt;
    };
    auto slot = choose();
    if (!slot) {
      plan.segments.push_back(*segment);
      segment = &plan.segments.back();
      used.clear();
      slot = choose();
    }
    if (const uint32_t old = (*segment)[*slot]) where.erase(old);
    (*segment)[*slot] = keysym;
    where[keysym] = *slot;
    used.insert(*slot);
    plan.places.push_back({plan.segments.size() - 1, *slot});
  }
  return plan;
}

}  // namespace vantrel::platform::linux_x11
