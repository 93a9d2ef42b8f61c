// The paths of the simulated test computers, in one place: the package
// folder beside the program, each region's installed manual folder and
// version file, and the small machine of the folder-copy tests. The unit
// tests, the sweeps and the package check's tests all model these.
#pragma once

#include <string>

namespace pagewell::machines {

// The package, as SimPlatform starts the program: D:\pkg\Pagewell.exe.
inline const std::wstring kPkg = L"D:\\pkg\\";

// Installed manual folders and version files, by the region the registry
// names.
inline const std::wstring kJpManual = L"C:\\Program Files\\Quenda\\Manual\\";
inline const std::wstring kJpVersion = kJpManual + L"version.txt";
inline const std::wstring kUsManual = L"C:\\Windows\\quendasys\\docs\\";
inline const std::wstring kUsVersion = kUsManual + L"version.txt";
inline const std::wstring kApManual = L"C:\\Program Files\\Quenda\\Manual\\Orvik Manual\\Contents\\";
inline const std::wstring kApVersion = kApManual + L"version.txt";
// Europe's version file lies above its manual folder, in the folder that
// also holds the manual of the ZBC regions.
inline const std::wstring kDocumentation = L"C:\\Documentation\\";
inline const std::wstring kEuManual = kDocumentation + L"Documentation\\";
inline const std::wstring kEuVersion = kDocumentation + L"version.txt";
inline const std::wstring kZbcManual = kDocumentation + L"Orvik User Guide\\";
inline const std::wstring kZbcVersion = kZbcManual + L"version.txt";

// The folder-copy tests copy one payload folder into one manual folder.
inline const std::wstring kCopyManual = L"C:\\Manual\\";
inline const std::wstring kCopySource = L"D:\\pkg\\ZA\\JP\\EN";

// A folder's path without its trailing backslash, as the calls on the
// folder itself take it.
inline std::wstring Unslashed(const std::wstring& folder) {
    return folder.empty() || folder.back() != L'\\' ? folder : folder.substr(0, folder.size() - 1);
}

}  // namespace pagewell::machines
