/*
 * Builds and queries the perfect hash of the embedded asset table. hash_path cuts one 128-bit
 * SipHash-1-3 of a path into a bucket selector g and two spread values f1 and f2.
 * perfect_hash_slot uses g to pick that bucket's displacement pair, and displaced_slot turns the
 * pair into a slot. build_perfect_hash draws keys in a fixed order and gives each to try_key until
 * one places every path. The key and the pairs only work as a set: the same pairs used with
 * another key pick other buckets.
 */
#include "common/perfect_hash.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "common/siphash.h"

namespace vk {

PathHash hash_path(std::uint64_t hash_key, std::string_view path) {
  // h1's upper 32 bits become g and its lower 32 bits become f1; h2's lower 32 bits become f2, and
  // h2's upper half goes unused.
  const Hash128 h = SipHash13::hash128(0, hash_key, path);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

std::optional<std::uint32_t> perfect_hash_slot(std::uint64_t hash_key,
                                               std::span<const DisplacementPair> pairs,
                                               std::size_t slots, std::string_view path) {
  // Both checks keep the two modulo operations below from dividing by zero.
  if (pairs.empty() || slots == 0) return std::nullopt;
  const PathHash h = hash_path(hash_key, path);
  // g modulo the pair count has to give the bucket that try_key used; this holds because the
  // generator built exactly displacement_pair_count(n) pairs.
  return displaced_slot(h, pairs[h.g % pairs.size()], static_cast<std::uint32_t>(slots));
}

namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// One attempt with a given key: buckets are placed largest first, each with the first pair
// (d1, d2) in [0, n)^2 that moves all of its paths to free, distinct slots.
std::optional<PerfectHash> try_key(std::uint64_t key, std::span<const std::string> paths) {
  const auto n = static_cast<std::uint32_t>(paths.size());
  const std::size_t bucket_count = displacement_pair_count(n);
  std::vector<PathHash> hashes;
  hashes.reserve(n);
  for (const auto& p : paths) hashes.push_back(hash_path(key, p));

  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  // For example, 12 paths give 3 buckets, and a path whose g is 7 goes to bucket 1.
  for (std::uint32_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  // Large buckets are the hardest to fit, so they go first, while most slots are still free. The
  // stable sort keeps tied buckets in index order, so the same paths always give the same table.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  PerfectHash out{key, std::vector<DisplacementPair>(bucket_count), std::vector<std::uint32_t>(n)};
  std::vector<bool> taken(n, false);
  std::vector<std::uint32_t> trial;
  for (std::size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    // Up to n*n pairs are tried for each bucket: with 12 paths, up to 144.
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        trial.clear();
        const DisplacementPair pair{d1, d2};
        bool fits = true;
        for (std::uint32_t m : members) {
          const std::uint32_t slot = displaced_slot(hashes[m], pair, n);
          // The slots in trial matter too, because two members of one bucket may land on the same
          // slot.
          if (taken[slot] || std::find(trial.begin(), trial.end(), slot) != trial.end()) {
            fits = false;
            break;
          }
          trial.push_back(slot);
        }
        if (!fits) continue;
        // Slots are claimed only once every member fits, so a rejected pair leaves taken
        // unchanged.
        for (std::size_t k = 0; k < members.size(); ++k) {
          taken[trial[k]] = true;
          out.slot_of[members[k]] = trial[k];
        }
        out.pairs[b] = pair;
        placed = true;
      }
    }
    // If no pair fits this bucket, the whole key is given up and the caller tries the next key.
    if (!placed) return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<PerfectHash> build_perfect_hash(std::span<const std::string> paths) {
  // Repeated paths would need one slot between them. The set compares path contents.
  if (std::set<std::string_view>(paths.begin(), paths.end()).size() != paths.size())
    return std::nullopt;
  // No paths give an empty table, and perfect_hash_slot answers every lookup in it with
  // std::nullopt.
  if (paths.empty()) return PerfectHash{};
  std::uint64_t state = 0x56657373696b4b31ULL;
  // Distinct paths collide in all 128 bits only by accident, so a few keys always suffice;
  // the bound just keeps a broken hash from looping for ever.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    // splitmix64 moves state forward, so each attempt gets a new key.
    if (auto found = try_key(splitmix64(state), paths)) return found;
  }
  return std::nullopt;
}

}  // namespace vk
