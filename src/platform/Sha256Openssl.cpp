// SHA-256 through OpenSSL's libcrypto, for the host builds.
#include <openssl/evp.h>

#include "platform/Sha256.h"

namespace pagewell {
namespace {

// The Win32 codes the platform's callers know: ERROR_NOT_ENOUGH_MEMORY for
// a context that cannot be made, ERROR_INVALID_FUNCTION for a refused step.
constexpr std::uint32_t kErrorNoMemory = 8;
constexpr std::uint32_t kErrorInvalidFunction = 1;

class EvpSha256 final : public Sha256 {
public:
    ~EvpSha256() override { EVP_MD_CTX_free(context_); }
    std::uint32_t Open() {
        context_ = EVP_MD_CTX_new();
        if (!context_) return kErrorNoMemory;
        return EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1 ? 0 : kErrorInvalidFunction;
    }
    std::uint32_t Add(const void* data, std::size_t size) override {
        if (spent_) return kErrorInvalidFunction;
        return EVP_DigestUpdate(context_, data, size) == 1 ? 0 : kErrorInvalidFunction;
    }
    std::uint32_t Finish(Sha256Digest& digest) override {
        if (spent_) return kErrorInvalidFunction;
        spent_ = true;
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size())
            return kErrorInvalidFunction;
        return 0;
    }

private:
    EVP_MD_CTX* context_ = nullptr;
    bool spent_ = false;
};

}  // namespace

std::uint32_t NewSha256(std::unique_ptr<Sha256>& out) {
    auto hash = std::make_unique<EvpSha256>();
    if (const std::uint32_t error = hash->Open()) return error;
    out = std::move(hash);
    return 0;
}

}  // namespace pagewell
