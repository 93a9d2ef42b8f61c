// The contract's stage on the simulated machine: its set-up and observer
// calls stand for what another program does, and SimPlatform is also the
// platform under test.
#pragma once

#include <string>
#include <vector>

#include "PlatformContract.h"
#include "platform/sim/SimPlatform.h"

namespace pagewell::contract {

class SimStage final : public Stage {
public:
    SimStage();

    PlatformOps& Platform() override { return m_sim; }
    std::wstring Root() const override { return L"C:\\Contract\\"; }
    // The sim follows Windows; only its Move, the rename by another
    // program, is not refused by a handle's sharing.
    std::uint32_t Quirks() const override { return kMoveIgnoresSharing; }

    void MakeFolder(const std::wstring& path) override;
    void MakeFile(const std::wstring& path, const std::string& bytes, std::uint32_t attributes) override;
    void SetAttributes(const std::wstring& path, std::uint32_t attributes) override;
    void MakeHardLink(const std::wstring& path, const std::wstring& existing) override;
    std::string MakeJunction(const std::wstring& path, const std::wstring& target) override;
    std::string MakeFileSymlink(const std::wstring& path, const std::wstring& target) override;
    std::string Hold(const std::wstring& path, Share share) override;
    std::uint32_t Move(const std::wstring& from, const std::wstring& to) override;
    void SetRegistryValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                          const std::string& bytes) override;
    void SetVariable(const std::wstring& name, const std::wstring& value) override;

    bool Exists(const std::wstring& path) override;
    std::string Content(const std::wstring& path) override;
    std::uint32_t Attributes(const std::wstring& path) override;

    sim::SimPlatform& Sim() { return m_sim; }

private:
    sim::SimPlatform m_sim;
    // Declared after the machine: closed before it goes.
    std::vector<Handle> m_held;
};

}  // namespace pagewell::contract
