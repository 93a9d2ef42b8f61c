#include "platform/sim/SimRegistry.h"

#include <cstring>

#include "platform/sim/SimText.h"

namespace pagewell::sim {
namespace {

constexpr std::uint32_t kErrorInvalidParameter = 87;

}  // namespace

class SimRegistry::Key : public RegistryKey {
public:
    Key(SimRegistry& registry, std::wstring key) : registry_(registry), key_(std::move(key)) {
        ++registry_.openKeys_;
        ++registry_.keysOpened_;
    }
    ~Key() override { --registry_.openKeys_; }

    std::uint32_t QueryValue(const std::wstring& name, std::uint32_t* type, std::uint8_t* data,
                             std::uint32_t* size) override {
        CallRecorder& calls = registry_.calls_;
        const std::uint32_t room = size ? *size : 0;
        if (!calls.Enter({.operation = L"QueryValue",
                          .path = name,
                          .detail = L"room " + Number(room),
                          .arguments = name}))
            return kErrorInvalidFunction;
        const std::uint32_t status = Query(name, type, data, size);
        calls.Record(Number(status) + (status == 0 && size ? L", " + Number(*size) + L" bytes" : L""), status,
                     name + L" (room " + Number(room) + L")");
        return status;
    }

private:
    std::uint32_t Query(const std::wstring& name, std::uint32_t* type, std::uint8_t* data,
                        std::uint32_t* size) {
        if (registry_.calls_.Faulted()) return kErrorFileNotFound;
        const auto key = registry_.keys_.find(key_);
        if (key == registry_.keys_.end()) return kErrorFileNotFound;  // deleted while open
        const auto value = key->second.find(Fold(name));
        if (value == key->second.end()) return kErrorFileNotFound;
        if (data && !size) return kErrorInvalidParameter;

        const std::vector<std::uint8_t>& bytes = value->second.bytes;
        const auto length = static_cast<std::uint32_t>(bytes.size());
        if (type) *type = value->second.type;
        if (!data) {
            if (size) *size = length;
            return 0;
        }
        if (length > *size) {
            *size = length;
            return kErrorMoreData;
        }
        if (length > 0) std::memcpy(data, bytes.data(), length);
        *size = length;
        return 0;
    }

    SimRegistry& registry_;
    std::wstring key_;
};

void SimRegistry::AddKey(const std::wstring& subKey) {
    keys_[Fold(subKey)];
}

void SimRegistry::RemoveKey(const std::wstring& subKey) {
    keys_.erase(Fold(subKey));
}

void SimRegistry::SetValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                           std::vector<std::uint8_t> bytes) {
    keys_[Fold(subKey)][Fold(name)] = Value{type, std::move(bytes)};
}

void SimRegistry::SetDword(const std::wstring& subKey, const std::wstring& name, std::uint32_t value) {
    SetValue(subKey, name, kRegDword,
             {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
              static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

std::unique_ptr<RegistryKey> SimRegistry::OpenMachineKey(const std::wstring& subKey) {
    if (!calls_.Enter({.operation = L"OpenMachineKey", .path = subKey, .arguments = subKey})) return nullptr;
    const bool found = !calls_.Faulted() && keys_.count(Fold(subKey));
    calls_.Record(found ? L"opened" : L"missing", found);
    if (!found) return nullptr;
    return std::make_unique<Key>(*this, Fold(subKey));
}

}  // namespace pagewell::sim
