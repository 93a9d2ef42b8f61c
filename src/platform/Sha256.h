// A SHA-256 fed chunk by chunk, so that a file is hashed in the same pass
// that copies it. The platform gives it from the system's own cryptography.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pagewell {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    virtual ~Sha256() = default;
    // Feeds the next bytes. 0 or an error code; after an error the hash is
    // unusable.
    virtual std::uint32_t Add(const void* data, std::size_t size) = 0;
    // The digest of everything fed. Once: the hash is spent afterwards.
    virtual std::uint32_t Finish(Sha256Digest& digest) = 0;
};

// The digest as 64 lowercase hexadecimal digits.
inline std::string HexDigest(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : digest) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    return hex;
}

// The system's SHA-256 in this build: CNG (BCrypt) on Windows, OpenSSL's
// libcrypto elsewhere. 0 and a fresh hash in out, or an error code.
std::uint32_t NewSha256(std::unique_ptr<Sha256>& out);

}  // namespace pagewell
