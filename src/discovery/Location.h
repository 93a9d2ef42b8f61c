// The maker's registry key, which names the computer's region.
#pragma once

#include <cstdint>
#include <vector>

namespace pagewell {

inline constexpr const wchar_t* kLocationKey = L"SOFTWARE\\Quenda Corporation\\Shared Info";

// What a computer of each region holds in the key: its dwLocation, and its
// subdwLocation where that tells two regions apart (0: not set).
struct RegionValues {
    const wchar_t* code;
    std::uint32_t dwLocation;
    std::uint32_t subdwLocation;
};
std::vector<RegionValues> RegionRegistryValues();

}  // namespace pagewell
