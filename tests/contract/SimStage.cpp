#include "SimStage.h"

namespace pagewell::contract {

SimStage::SimStage() {
    m_sim.AddFolder(L"C:\\Contract");
    m_sim.seal = kContractSeal;
}

void SimStage::MakeFolder(const std::wstring& path) {
    m_sim.AddFolder(path);
}

void SimStage::MakeFile(const std::wstring& path, const std::string& bytes, std::uint32_t attributes) {
    m_sim.AddFile(path, bytes, attributes);
}

void SimStage::SetAttributes(const std::wstring& path, std::uint32_t attributes) {
    // Another program's SetFileAttributesW: it ignores handles.
    m_sim.SetWord(path, attributes);
}

void SimStage::MakeHardLink(const std::wstring& path, const std::wstring& existing) {
    m_sim.AddHardLink(path, existing);
}

std::string SimStage::MakeJunction(const std::wstring& path, const std::wstring& target) {
    m_sim.AddLink(path, target, pagewell::kReparseTagMountPoint);
    return {};
}

std::string SimStage::MakeFileSymlink(const std::wstring& path, const std::wstring& target) {
    m_sim.AddLink(path, target, pagewell::kReparseTagSymlink);
    return {};
}

std::string SimStage::Hold(const std::wstring& path, Share share) {
    if (share == Share::None) {
        m_sim.Lock(path);
        return {};
    }
    // Another program's open with the access and sharing of the row.
    switch (share) {
        case Share::ReadSharingAll:
            m_sim.Hold(path, {true, false, true, true, true});
            return {};
        case Share::ReadSharingRead:
            m_sim.Hold(path, {true, false, true, false, false});
            return {};
        case Share::AttributesOnly:
            m_sim.Hold(path, {false, false, true, true, true});
            return {};
        default:
            break;
    }
    // The sim has no other program with a sharing of its choice; a Write
    // handle of its own asks for write and shares read and write, as that
    // program would, and its sharing is checked as any other handle's.
    Handle held;
    const std::uint32_t error = m_sim.OpenPath(path, OpenMode::Write, held);
    if (error) return "could not hold the file open: error " + std::to_string(error);
    m_held.push_back(std::move(held));
    return {};
}

std::uint32_t SimStage::Move(const std::wstring& from, const std::wstring& to) {
    // The sim's Move throws on a missing source or a taken target, a set-up
    // error; any failure is reported as one.
    try {
        m_sim.Move(from, to);
        return 0;
    } catch (...) {
        return 1;
    }
}

void SimStage::SetRegistryValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                                const std::string& bytes) {
    m_sim.SetValue(subKey, name, type, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void SimStage::SetVariable(const std::wstring& name, const std::wstring& value) {
    m_sim.SetEnv(name, value);
}

bool SimStage::Exists(const std::wstring& path) {
    return m_sim.Exists(path);
}

std::string SimStage::Content(const std::wstring& path) {
    return m_sim.Content(path);
}

std::uint32_t SimStage::Attributes(const std::wstring& path) {
    return m_sim.Attributes(path);
}

}  // namespace pagewell::contract
