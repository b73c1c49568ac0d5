#pragma once

// SipHash with the number of compression rounds (C) and finalisation rounds (D) as
// parameters, so that the asset lookup's SipHash-1-3 shares its code with the
// SipHash-2-4 that the published test vectors check.

#include <bit>
#include <cstdint>
#include <span>
#include <string_view>

namespace vk {

struct Hash128 {
  std::uint64_t h1 = 0;  // the first eight output bytes, little-endian
  std::uint64_t h2 = 0;  // the last eight output bytes, little-endian
  friend bool operator==(const Hash128&, const Hash128&) = default;
};

template <int C, int D>
class SipHash {
 public:
  static std::uint64_t hash64(std::uint64_t k0, std::uint64_t k1,
                              std::span<const std::uint8_t> in) {
    State s(k0, k1, false);
    s.absorb(in);
    return s.finish(0xff);
  }

  static Hash128 hash128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> in) {
    State s(k0, k1, true);
    s.absorb(in);
    Hash128 out;
    out.h1 = s.finish(0xee);
    out.h2 = s.finish_second();
    return out;
  }

  static Hash128 hash128(std::uint64_t k0, std::uint64_t k1, std::string_view in) {
    return hash128(k0, k1, std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
  }

 private:
  struct State {
    std::uint64_t v0, v1, v2, v3;

    State(std::uint64_t k0, std::uint64_t k1, bool wide)
        : v0(k0 ^ 0x736f6d6570736575ULL),
          v1(k1 ^ 0x646f72616e646f6dULL ^ (wide ? 0xee : 0)),
          v2(k0 ^ 0x6c7967656e657261ULL),
          v3(k1 ^ 0x7465646279746573ULL) {}

    void round() {
      v0 += v1;
      v1 = std::rotl(v1, 13);
      v1 ^= v0;
      v0 = std::rotl(v0, 32);
      v2 += v3;
      v3 = std::rotl(v3, 16);
      v3 ^= v2;
      v0 += v3;
      v3 = std::rotl(v3, 21);
      v3 ^= v0;
      v2 += v1;
      v1 = std::rotl(v1, 17);
      v1 ^= v2;
      v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t m) {
      v3 ^= m;
      for (int i = 0; i < C; ++i) round();
      v0 ^= m;
    }

    void absorb(std::span<const std::uint8_t> in) {
      const std::size_t whole = in.size() & ~std::size_t{7};
      for (std::size_t i = 0; i < whole; i += 8) compress(load_le(in.data() + i, 8));
      // The last block carries the message length in its top byte.
      compress(load_le(in.data() + whole, in.size() - whole) |
               (std::uint64_t{in.size() & 0xff} << 56));
    }

    std::uint64_t finish(std::uint64_t marker) {
      v2 ^= marker;
      for (int i = 0; i < D; ++i) round();
      return v0 ^ v1 ^ v2 ^ v3;
    }

    std::uint64_t finish_second() {
      v1 ^= 0xdd;
      for (int i = 0; i < D; ++i) round();
      return v0 ^ v1 ^ v2 ^ v3;
    }

    static std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
      std::uint64_t v = 0;
      for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
      return v;
    }
  };
};

using SipHash24 = SipHash<2, 4>;
using SipHash13 = SipHash<1, 3>;

}  // namespace vk
