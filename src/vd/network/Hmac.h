#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vd {

// The handshake's cryptography, all of it from libsodium.

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(const void* data, std::size_t size);

// HMAC-SHA-256 (RFC 2104) of the message under a key of any length.
Sha256Digest hmacSha256(std::string_view key, const void* message, std::size_t size);

// Compares two 32-byte digests in a time that tells nothing of where they differ.
bool equalDigests(const std::uint8_t* a, const std::uint8_t* b);

// Fills the buffer from the system's cryptographic random source.
void randomBytes(void* buffer, std::size_t size);

}  // namespace vd
