// The simulated machine's HKEY_LOCAL_MACHINE: keys and values of any type
// and length, names without regard to case, and the RegistryKey handles
// the program reads them through, each query a numbered call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/PlatformOps.h"
#include "platform/sim/CallRecorder.h"

namespace pagewell::sim {

inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

class SimRegistry {
public:
    explicit SimRegistry(CallRecorder& calls) : calls_(calls) {}

    void AddKey(const std::wstring& subKey);
    void RemoveKey(const std::wstring& subKey);
    // Creates the key when missing; any type, any number of bytes.
    void SetValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                  std::vector<std::uint8_t> bytes);
    void SetDword(const std::wstring& subKey, const std::wstring& name, std::uint32_t value);

    // OpenMachineKey, a numbered call.
    std::unique_ptr<RegistryKey> OpenMachineKey(const std::wstring& subKey);

    int OpenKeys() const { return openKeys_; }  // keys opened and not yet closed
    int KeysOpened() const { return keysOpened_; }

private:
    class Key;
    struct Value {
        std::uint32_t type = 0;
        std::vector<std::uint8_t> bytes;
    };

    CallRecorder& calls_;
    std::map<std::wstring, std::map<std::wstring, Value>> keys_;  // folded key -> folded name
    int openKeys_ = 0;
    int keysOpened_ = 0;
};

}  // namespace pagewell::sim
