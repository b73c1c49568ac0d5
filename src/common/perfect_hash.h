#pragma once

// The perfect-hash scheme of the embedded asset table: a path is hashed once with
// SipHash-1-3 (128-bit output, first key 0, second key the table's hash key); the upper half
// of h1 picks a displacement pair, which spreads the lower halves of h1 and h2 to a slot.
// The generator finds a key and pairs that give every path its own slot; the run time only
// computes the slot and compares one path.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vk {

struct DisplacementPair {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

struct PathHash {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

PathHash hash_path(std::uint64_t hash_key, std::string_view path);

// (d2 + f1 * d1 + f2) modulo 2^32, then modulo the number of slots.
inline std::uint32_t displaced_slot(const PathHash& h, const DisplacementPair& p,
                                    std::uint32_t slots) {
  return (p.d2 + h.f1 * p.d1 + h.f2) % slots;
}

// The slot of `path`; std::nullopt for a table without slots or pairs.
std::optional<std::uint32_t> perfect_hash_slot(std::uint64_t hash_key,
                                               std::span<const DisplacementPair> pairs,
                                               std::size_t slots, std::string_view path);

// One pair for every five paths, rounded up.
constexpr std::size_t displacement_pair_count(std::size_t paths) { return (paths + 4) / 5; }

struct PerfectHash {
  std::uint64_t hash_key = 0;
  std::vector<DisplacementPair> pairs;
  std::vector<std::uint32_t> slot_of;  // slot_of[i] is the slot of paths[i]
};

// Finds a hash key and displacement pairs that give each of the distinct `paths` a slot of
// its own among paths.size() slots. Keys are drawn from a fixed sequence so that the same
// paths always give the same table. Returns std::nullopt for repeated paths.
std::optional<PerfectHash> build_perfect_hash(std::span<const std::string> paths);

}  // namespace vk
