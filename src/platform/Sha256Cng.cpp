// SHA-256 through Windows' own cryptography (CNG).
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <string>

#include "platform/Sha256.h"

namespace pagewell {
namespace {

// bcrypt.dll is no KnownDLL: imported, it would be looked for first in the
// package folder, which whoever unpacked it can write. So it is loaded by
// its full path in the system folder, once, on the first hash.
struct Cng {
    decltype(&BCryptOpenAlgorithmProvider) openAlgorithmProvider = nullptr;
    decltype(&BCryptCloseAlgorithmProvider) closeAlgorithmProvider = nullptr;
    decltype(&BCryptCreateHash) createHash = nullptr;
    decltype(&BCryptHashData) hashData = nullptr;
    decltype(&BCryptFinishHash) finishHash = nullptr;
    decltype(&BCryptDestroyHash) destroyHash = nullptr;
};

template <typename Function>
bool Resolve(HMODULE module, const char* name, Function& out) {
    out = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return out != nullptr;
}

const Cng* LoadCng() {
    static const Cng* const cng = []() -> const Cng* {
        wchar_t folder[MAX_PATH];
        const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return nullptr;
        const std::wstring path = std::wstring(folder, length) + L"\\bcrypt.dll";
        const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!module) return nullptr;
        static Cng loaded;
        const bool complete =
            Resolve(module, "BCryptOpenAlgorithmProvider", loaded.openAlgorithmProvider) &&
            Resolve(module, "BCryptCloseAlgorithmProvider", loaded.closeAlgorithmProvider) &&
            Resolve(module, "BCryptCreateHash", loaded.createHash) &&
            Resolve(module, "BCryptHashData", loaded.hashData) &&
            Resolve(module, "BCryptFinishHash", loaded.finishHash) &&
            Resolve(module, "BCryptDestroyHash", loaded.destroyHash);
        return complete ? &loaded : nullptr;
    }();
    return cng;
}

// NTSTATUS of CNG as the Win32 error codes the rest of the platform gives.
std::uint32_t ToError(NTSTATUS status) {
    if (status >= 0) return 0;
    switch (static_cast<std::uint32_t>(status)) {
        case 0xC0000017u:  // STATUS_NO_MEMORY
            return ERROR_NOT_ENOUGH_MEMORY;
        case 0xC000000Du:  // STATUS_INVALID_PARAMETER
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

class CngSha256 final : public Sha256 {
public:
    explicit CngSha256(const Cng& cng) : cng_(cng) {}
    ~CngSha256() override {
        if (hash_) cng_.destroyHash(hash_);
        if (algorithm_) cng_.closeAlgorithmProvider(algorithm_, 0);
    }
    std::uint32_t Open() {
        if (const std::uint32_t error =
                ToError(cng_.openAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            return error;
        // The hash object's memory is CNG's own (Windows 7 and later).
        return ToError(cng_.createHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0));
    }
    std::uint32_t Add(const void* data, std::size_t size) override {
        if (!hash_) return ERROR_INVALID_HANDLE;
        auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
        // ULONG at a time: a chunk larger than 4 GiB in pieces.
        while (size > 0) {
            const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
            if (const std::uint32_t error = ToError(cng_.hashData(hash_, bytes, piece, 0))) return error;
            bytes += piece;
            size -= piece;
        }
        return 0;
    }
    std::uint32_t Finish(Sha256Digest& digest) override {
        if (!hash_) return ERROR_INVALID_HANDLE;
        const NTSTATUS status = cng_.finishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0);
        cng_.destroyHash(hash_);
        hash_ = nullptr;
        return ToError(status);
    }

private:
    const Cng& cng_;
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::uint32_t NewSha256(std::unique_ptr<Sha256>& out) {
    const Cng* cng = LoadCng();
    if (!cng) return ERROR_MOD_NOT_FOUND;
    auto hash = std::make_unique<CngSha256>(*cng);
    if (const std::uint32_t error = hash->Open()) return error;
    out = std::move(hash);
    return 0;
}

}  // namespace pagewell
