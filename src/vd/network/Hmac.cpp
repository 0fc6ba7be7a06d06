#include "vd/network/Hmac.h"

#include <cstdlib>

#include <sodium.h>

#include "vd/foundation/Log.h"

namespace vd {

namespace {

void initializeSodium()
{
    // Thread safe and idempotent; it fails only when no random source can be opened, and
    // then no nonce would be safe to send.
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        VD_FATAL("Could not initialize libsodium: no random source");
        std::abort();
    }
}

}  // namespace

Sha256Digest sha256(const void* data, std::size_t size)
{
    initializeSodium();
    Sha256Digest digest;
    crypto_hash_sha256(digest.data(), static_cast<const unsigned char*>(data), size);
    return digest;
}

Sha256Digest hmacSha256(std::string_view key, const void* message, std::size_t size)
{
    initializeSodium();
    // The one-call form takes only 32-byte keys; the state form takes any length.
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, static_cast<const unsigned char*>(message), size);
    Sha256Digest digest;
    crypto_auth_hmacsha256_final(&state, digest.data());
    sodium_memzero(&state, sizeof(state));
    return digest;
}

bool equalDigests(const std::uint8_t* a, const std::uint8_t* b)
{
    return crypto_verify_32(a, b) == 0;
}

void randomBytes(void* buffer, std::size_t size)
{
    initializeSodium();
    randombytes_buf(buffer, size);
}

}  // namespace vd
