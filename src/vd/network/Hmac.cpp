#include "vd/network/Hmac.h"

#include <algorithm>
#include <cstring>

namespace vd {

namespace {

constexpr std::uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

class Sha256 {
public:
    void update(const void* data, std::size_t size)
    {
        auto bytes = static_cast<const std::uint8_t*>(data);
        m_length += size;
        while (size > 0) {
            std::size_t take = std::min(size, sizeof(m_block) - m_used);
            std::memcpy(m_block + m_used, bytes, take);
            m_used += take;
            bytes += take;
            size -= take;
            if (m_used == sizeof(m_block)) {
                compress();
                m_used = 0;
            }
        }
    }

    Sha256Digest finish()
    {
        std::uint64_t bits = m_length * 8;
        const std::uint8_t one = 0x80;
        update(&one, 1);
        const std::uint8_t zero = 0;
        while (m_used != 56) {
            update(&zero, 1);
        }
        std::uint8_t tail[8];
        for (int i = 0; i < 8; ++i) {
            tail[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        }
        update(tail, 8);
        Sha256Digest digest;
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 4; ++j) {
                digest[4 * i + j] = static_cast<std::uint8_t>(m_state[i] >> (24 - 8 * j));
            }
        }
        return digest;
    }

private:
    void compress()
    {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            w[i] = std::uint32_t{m_block[4 * i]} << 24 | std::uint32_t{m_block[4 * i + 1]} << 16 |
                   std::uint32_t{m_block[4 * i + 2]} << 8 | std::uint32_t{m_block[4 * i + 3]};
        }
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
        std::uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
            std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        m_state[0] += a;
        m_state[1] += b;
        m_state[2] += c;
        m_state[3] += d;
        m_state[4] += e;
        m_state[5] += f;
        m_state[6] += g;
        m_state[7] += h;
    }

    std::uint32_t m_state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::uint8_t m_block[64] = {};
    std::size_t m_used = 0;
    std::uint64_t m_length = 0;
};

}  // namespace

Sha256Digest sha256(const void* data, std::size_t size)
{
    Sha256 hash;
    hash.update(data, size);
    return hash.finish();
}

Sha256Digest hmacSha256(std::string_view key, const void* message, std::size_t size)
{
    std::uint8_t block[64] = {};
    if (key.size() > sizeof(block)) {
        Sha256Digest shortKey = sha256(key.data(), key.size());
        std::memcpy(block, shortKey.data(), shortKey.size());
    } else {
        std::memcpy(block, key.data(), key.size());
    }
    std::uint8_t pad[64];
    for (std::size_t i = 0; i < sizeof(pad); ++i) {
        pad[i] = block[i] ^ 0x36;
    }
    Sha256 inner;
    inner.update(pad, sizeof(pad));
    inner.update(message, size);
    Sha256Digest innerDigest = inner.finish();
    for (std::size_t i = 0; i < sizeof(pad); ++i) {
        pad[i] = block[i] ^ 0x5c;
    }
    Sha256 outer;
    outer.update(pad, sizeof(pad));
    outer.update(innerDigest.data(), innerDigest.size());
    // The key material should not linger on the stack.
    volatile std::uint8_t* wipe = block;
    for (std::size_t i = 0; i < sizeof(block); ++i) {
        wipe[i] = 0;
    }
    return outer.finish();
}

bool constantTimeEqual(const void* a, const void* b, std::size_t size)
{
    auto x = static_cast<const volatile std::uint8_t*>(a);
    auto y = static_cast<const volatile std::uint8_t*>(b);
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < size; ++i) {
        difference |= x[i] ^ y[i];
    }
    return difference == 0;
}

}  // namespace vd
