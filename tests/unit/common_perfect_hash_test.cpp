/*
 * Checks the perfect hash over request paths: the builder gives each path its own slot below n,
 * the run-time lookup finds that same slot, building twice gives the same result, the displacement
 * arithmetic wraps as stated, repeated paths are rejected and an empty set is handled.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/perfect_hash.h"

namespace {

std::vector<std::string> sample_paths(std::size_t n) {
  std::vector<std::string> paths = {"/index.html", "/vessik-compressor/index.html",
                                    "/vessik-compressor/ffmpeg/ffmpeg-core.wasm", "/a", "/b"};
  for (std::size_t i = 0; paths.size() < n; ++i)
    paths.push_back("/assets/icons/icon-" + std::to_string(i) + ".png");
  // Below five paths the fixed list is cut short, so n = 1 yields only "/index.html".
  paths.resize(n);
  return paths;
}

TEST(PerfectHash, GivesEveryPathASlotOfItsOwn) {
  for (std::size_t n : {1u, 2u, 5u, 6u, 146u, 1000u}) {
    const auto paths = sample_paths(n);
    const auto hash = vk::build_perfect_hash(paths);
    ASSERT_TRUE(hash) << n;
    // There is one displacement pair per five paths, rounded up: 146 paths need 30 pairs and 6
    // paths need 2.
    EXPECT_EQ(hash->pairs.size(), (n + 4) / 5) << n;
    std::set<std::uint32_t> slots;
    for (std::size_t i = 0; i < n; ++i) {
      // The run-time formula must land where the generator placed the path.
      const auto slot = vk::perfect_hash_slot(hash->hash_key, hash->pairs, n, paths[i]);
      ASSERT_TRUE(slot);
      EXPECT_EQ(*slot, hash->slot_of[i]) << paths[i];
      EXPECT_LT(*slot, n);
      slots.insert(*slot);
    }
    EXPECT_EQ(slots.size(), n) << "two paths share a slot";
  }
}

TEST(PerfectHash, SamePathsGiveTheSameTable) {
  const auto paths = sample_paths(40);
  const auto a = vk::build_perfect_hash(paths), b = vk::build_perfect_hash(paths);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->hash_key, b->hash_key);
  EXPECT_EQ(a->slot_of, b->slot_of);
}

TEST(PerfectHash, SlotFollowsTheDisplacementFormula) {
  // (d2 + f1 * d1 + f2) wraps at 2^32 before the modulo.
  const vk::PathHash h{0, 0x80000000u, 7u};
  // With d1 = 2 the product 0x80000000 * 2 is exactly 2^32 and wraps to 0, which leaves (5 + 7) %
  // 146 = 12.
  EXPECT_EQ(vk::displaced_slot(h, {2u, 5u}, 146u), (5u + 0u + 7u) % 146u);
  EXPECT_EQ(vk::displaced_slot(h, {3u, 0xfffffff0u}, 146u),
            static_cast<std::uint32_t>(0xfffffff0u + 0x80000000u * 3u + 7u) % 146u);
}

TEST(PerfectHash, RejectsRepeatedPathsAndHandlesAnEmptySet) {
  const std::vector<std::string> twice = {"/a", "/b", "/a"};
  EXPECT_FALSE(vk::build_perfect_hash(twice));
  const auto empty = vk::build_perfect_hash(std::vector<std::string>{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->pairs.empty());
  // With no paths the lookup finds nothing rather than returning a slot.
  EXPECT_FALSE(vk::perfect_hash_slot(0, {}, 0, "/index.html"));
}

}  // namespace
