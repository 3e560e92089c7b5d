#include "platform/linux/x11/spare_keys.h"

#include <gtest/gtest.h>

#include <set>

namespace vantrel::platform::linux_x11 {
namespace {

std::vector<uint32_t> distinct(uint32_t first, size_t count) {
  std::vector<uint32_t> keysyms;
  for (size_t i = 0; i < count; ++i) keysyms.push_back(first + static_cast<uint32_t>(i));
  return keysyms;
}

TEST(SpareKeys, SlotsRunKeycodeThenLevelThenGroup) {
  const SpareLayout layout{{93, 97, 103}, 4, 4};
  struct Case {
    size_t index;
    SpareSlot slot;
  };
  const Case cases[] = {
      {0, {93, 0, 0}},   {2, {103, 0, 0}}, {3, {93, 0, 1}},
      {11, {103, 0, 3}}, {12, {93, 1, 0}}, {47, {103, 3, 3}},
  };
  EXPECT_EQ(layout.capacity(), 48u);
  for (const Case& c : cases) {
    const SpareSlot slot = layout.slot(c.index);
    EXPECT_EQ(slot.keycode, c.slot.keycode) << c.index;
    EXPECT_EQ(slot.group, c.slot.group) << c.index;
    EXPECT_EQ(slot.level, c.slot.level) << c.index;
    EXPECT_EQ(layout.index(c.index % 3, slot.group, slot.level), c.index);
  }
}

// 19 spare keycodes of four levels in four groups hold 200 distinct syllables in one change.
TEST(SpareKeys, TwoHundredSyllablesTakeOneChange) {
  SpareLayout layout;
  for (unsigned k = 0; k < 19; ++k) layout.keycodes.push_back(100 + k);
  layout.levels = 4;
  const auto text = distinct(0x100AC00, 200);
  const SparePlan plan = planSpares(layout, SpareContents(layout.capacity(), 0), text);
  ASSERT_EQ(plan.segments.size(), 1u);
  ASSERT_EQ(plan.places.size(), text.size());
  std::set<size_t> slots;
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(plan.segments[0][plan.places[i].slot], text[i]);
    slots.insert(plan.places[i].slot);
  }
  EXPECT_EQ(slots.size(), 200u);
  EXPECT_EQ(*slots.rbegin(), 199u);  // the lowest slots: fewest modifiers and groups
}

TEST(SpareKeys, KeysymsStayBetweenShotsAndRepeatsShareASlot) {
  const SpareLayout layout{{93, 97}, 1, 2};
  SparePlan first = planSpares(layout, SpareContents(4, 0), {0x100AC00, 0x100AC01, 0x100AC00});
  ASSERT_EQ(first.segments.size(), 1u);
  EXPECT_EQ(first.places[0].slot, first.places[2].slot);
  // Typed again from where they are; a new keysym takes an empty slot.
  SparePlan again = planSpares(layout, first.segments[0], {0x100AC01, 0x100AC02});
  ASSERT_EQ(again.segments.size(), 1u);
  EXPECT_EQ(again.places[0].slot, first.places[1].slot);
  EXPECT_EQ(again.segments[0][first.places[0].slot], 0x100AC00u);  // not evicted
  EXPECT_EQ(again.segments[0][again.places[1].slot], 0x100AC02u);
}

// More keysyms than slots: each segment fills the slots anew, and only with keysyms it types.
TEST(SpareKeys, OverflowSplitsIntoSegments) {
  const SpareLayout layout{{93, 97}, 1, 2};
  const SpareContents cached{0x100AE00, 0, 0, 0};
  const auto text = distinct(0x100AC00, 9);
  const SparePlan plan = planSpares(layout, cached, text);
  ASSERT_EQ(plan.segments.size(), 3u);
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(plan.places[i].segment, i / 4) << i;
    EXPECT_EQ(plan.segments[plan.places[i].segment][plan.places[i].slot], text[i]) << i;
  }
  EXPECT_TRUE(planSpares(SpareLayout{}, {}, text).places.empty());  // no spare keycode at all
}

}  // namespace
}  // namespace vantrel::platform::linux_x11
