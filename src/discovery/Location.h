// The maker's registry key, which names the computer's region.
#pragma once

namespace pagewell {

inline constexpr const wchar_t* kLocationKey = L"SOFTWARE\\Quenda Corporation\\Shared Info";

}  // namespace pagewell
