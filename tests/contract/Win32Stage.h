// The contract's stage on real Win32 calls: what another program on the
// machine would do (CreateDirectoryW, CreateFileW, CreateHardLinkW,
// MoveFileW, an installer's RegSetValueExW, SetEnvironmentVariableW),
// beside Win32Platform, the platform under test.
#pragma once

#include <string>
#include <vector>

#include "PlatformContract.h"
#include "platform/win32/Win32Handles.h"
#include "platform/win32/Win32Platform.h"

namespace pagewell::contract {

class Win32Stage final : public Stage {
public:
    // root: a folder that does not exist yet; made here, removed with all
    // it holds by the destructor.
    explicit Win32Stage(std::wstring root);
    ~Win32Stage() override;

    PlatformOps& Platform() override { return m_platform; }
    std::wstring Root() const override { return m_root; }
    // Wine, and read-only ignored when this process may write a read-only
    // file (Wine run as root): both found out, not assumed.
    std::uint32_t Quirks() const override;

    void MakeFolder(const std::wstring& path) override;
    void MakeFile(const std::wstring& path, const std::string& bytes, std::uint32_t attributes) override;
    void SetAttributes(const std::wstring& path, std::uint32_t attributes) override;
    void MakeHardLink(const std::wstring& path, const std::wstring& existing) override;
    std::string MakeJunction(const std::wstring& path, const std::wstring& target) override;
    std::string MakeFileSymlink(const std::wstring& path, const std::wstring& target) override;
    // Sharing is per handle, so another program's open is a second handle
    // of this process.
    std::string Hold(const std::wstring& path, Share share) override;
    std::uint32_t Move(const std::wstring& from, const std::wstring& to) override;
    void SetRegistryValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                          const std::string& bytes) override;
    void SetVariable(const std::wstring& name, const std::wstring& value) override;

    bool Exists(const std::wstring& path) override;
    std::string Content(const std::wstring& path) override;
    std::uint32_t Attributes(const std::wstring& path) override;

private:
    Win32Platform m_platform;
    std::wstring m_root;
    std::vector<win32::unique_hfile> m_held;
    // Removed by the destructor: the keys made (in the 32-bit view, the
    // program's) and the variables set.
    std::vector<std::wstring> m_keys;
    std::vector<std::wstring> m_variables;
};

}  // namespace pagewell::contract
