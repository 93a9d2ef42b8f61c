// Where an entry of the package lies, by its names below the package
// folder: its place in the payload's layout, the region and edition a
// folder names, and the names Windows cannot hold or open. The modeled
// computers and the findings read the package through these alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/PayloadLayout.h"
#include "check/PackageDisk.h"
#include "discovery/Location.h"

namespace pagewell::check {

// The names of a path relative to the package folder, and the first count
// of them joined again.
std::vector<std::wstring> Split(const std::wstring& path);
std::wstring Join(const std::vector<std::wstring>& parts, std::size_t count);

std::optional<RegionValues> RegionNamed(std::wstring_view name);
// The edition's code that a folder name spells, or null when it names none.
const wchar_t* EditionNamed(std::wstring_view name);

// Where a folder of the package lies in the payload's layout.
LayoutPlace PlaceOf(const std::vector<std::wstring>& names, std::wstring_view payload);

// A name that no Windows folder can hold. A device's name is one too, said
// as such (IsReservedName).
bool IsInvalidName(std::wstring_view name);

// Whether the entry, or a folder above it, in ZA or ZBC has a device's
// name: Windows opens no such path as a file, the program installs none,
// and the modeled computers leave it out.
bool UnderReservedName(const std::vector<std::wstring>& parts, bool folder);

// The entry is on the modeled computers: none of its names is one Windows
// cannot hold, and none a device's where the program would open it.
bool OnTheComputers(const std::vector<std::wstring>& parts, bool folder);

// The program beside the payload (a file, or a link to one), if the
// package ships it.
const PackageEntry* ProgramBeside(const Package& package);

// What a modeled computer holds for a file of the package: a version file's
// head as it is, a PDF a stand-in of its size (its bytes stay on disk).
std::string StandIn(const PackageEntry& entry);

}  // namespace pagewell::check
