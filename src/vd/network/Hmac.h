#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vd {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(const void* data, std::size_t size);

// HMAC-SHA-256 (RFC 2104) of the message under the key.
Sha256Digest hmacSha256(std::string_view key, const void* message, std::size_t size);

// Compares every byte whatever the first difference, so the time taken tells nothing.
bool constantTimeEqual(const void* a, const void* b, std::size_t size);

}  // namespace vd
