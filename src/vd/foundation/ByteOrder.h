#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vd {

#if defined(__SSE2__)
// The four words of a vector register, each with its byte order swapped.
inline __m128i swapWordBytes(__m128i words)
{
    // The two halves of each word change places, then the two bytes of each half.
    words = _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8));
}
#endif

// Copies count 32-bit words from one place to another, swapping the byte order of each
// (from and to may be the same place). Tile data moves in blocks of thousands of words:
// four at a time in vector registers, where a word-by-word loop costs several times more.
inline void swapWordBytes(const void* from, void* to, std::size_t count)
{
    const auto* in = static_cast<const unsigned char*>(from);
    const unsigned char* const end = in + count * 4;
    auto* out = static_cast<unsigned char*>(to);
#if defined(__SSE2__)
    for (; end - in >= 16; in += 16, out += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         swapWordBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
    }
#endif
    for (; in != end; in += 4, out += 4) {
        std::uint32_t word;
        std::memcpy(&word, in, 4);
        word = __builtin_bswap32(word);
        std::memcpy(out, &word, 4);
    }
}

}  // namespace vd
