#include "platform/sim/SimPlatform.h"

#include "res/WarningTexts.h"

namespace pagewell::sim {

SimPlatform::SimPlatform() {
    SetEnv(L"SystemDrive", L"C:");
    SetEnv(L"SystemRoot", L"C:\\Windows");
    SetEnv(L"ProgramFiles", L"C:\\Program Files (x86)");
    for (const WarningText& entry : kWarningTexts) texts_[entry.stringId] = entry.text;
}

SimPlatform::~SimPlatform() {
    MachineEnds(calls_);
}

// Released by its destructor, or with the process that dies holding it.
class SimPlatform::HeldRunLock final : public RunLock {
public:
    explicit HeldRunLock(SimPlatform& owner) : m_owner(&owner) { m_owner->runLockHeld_ = true; }
    ~HeldRunLock() override {
        if (m_owner && !m_owner->Dead()) m_owner->runLockHeld_ = false;
    }

private:
    SimPlatform* m_owner;
};

void SimPlatform::Revive() {
    calls_.Revive();
    files_.CloseAll();
    // The dead process's lock is abandoned: the next one takes it.
    runLockHeld_ = false;
    ++processId;
}

std::uint64_t SimPlatform::ScratchNumber() {
    // A counter scrambled, so that successive numbers do not look related.
    const std::uint64_t number = PeekScratchNumber();
    const auto low = static_cast<std::uint32_t>(number);
    ++scratchCount_;
    if (!calls_.Enter({.operation = L"ScratchNumber"})) return number;
    calls_.Record(Hex(static_cast<std::uint32_t>(number >> 32)) + L" " + Hex(low), 0);
    return number;
}

RunLockOutcome SimPlatform::LockRun(std::unique_ptr<RunLock>& out) {
    if (!calls_.Enter({.operation = L"LockRun"})) return RunLockOutcome::Unavailable;
    RunLockOutcome outcome = RunLockOutcome::Alone;
    if (calls_.Faulted()) {
        outcome = RunLockOutcome::Unavailable;
    } else if (runLockHolder == RunLockHolder::Squatter) {
        outcome = RunLockOutcome::Untrusted;
    } else {
        if (runLockHolder == RunLockHolder::OtherRun) {
            if (whileWaitingForRun) whileWaitingForRun();
            runLockHolder = RunLockHolder::Nobody;
            outcome = RunLockOutcome::AfterWait;
        }
        out = std::make_unique<HeldRunLock>(*this);
    }
    static constexpr const wchar_t* kNames[] = {L"alone", L"after a wait", L"untrusted", L"unavailable"};
    calls_.Record(kNames[static_cast<int>(outcome)], static_cast<std::uint32_t>(outcome));
    return outcome;
}

void SimPlatform::SetEnv(const std::wstring& name, const std::wstring& value) {
    environment_[Fold(name)] = {name, value};
}

void SimPlatform::UnsetEnv(const std::wstring& name) {
    environment_.erase(Fold(name));
}

void SimPlatform::SetText(std::uint32_t id, const std::wstring& text) {
    texts_[id] = text;
}

void SimPlatform::RemoveText(std::uint32_t id) {
    texts_.erase(id);
}

std::wstring SimPlatform::ModulePath() {
    if (!calls_.Enter({.operation = L"ModulePath"})) return {};
    const std::wstring path = calls_.Faulted() ? std::wstring() : modulePath;
    calls_.Record(path, 0);
    return path;
}

std::uint32_t SimPlatform::ExpandVariables(const std::wstring& text, std::wstring& out) {
    if (!calls_.Enter({.operation = L"ExpandVariables", .path = text, .arguments = text})) return 0;
    if (calls_.Faulted() || failExpansion) {
        calls_.Record(L"0", 0);
        return 0;
    }
    std::wstring expanded;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t close = text[i] == L'%' ? text.find(L'%', i + 1) : std::wstring::npos;
        if (close == std::wstring::npos) {
            expanded.push_back(text[i++]);
            continue;
        }
        const auto variable = environment_.find(Fold(text.substr(i + 1, close - i - 1)));
        // An undefined variable stays as it was written.
        expanded += variable != environment_.end() ? variable->second.second : text.substr(i, close - i + 1);
        i = close + 1;
    }
    const auto needed = static_cast<std::uint32_t>(expanded.size() + 1);
    // Too long for the buffer: Windows reports the size it needs and leaves
    // no complete expansion; a cut one is the worst a caller could get.
    out = needed <= kMaxPath ? expanded : expanded.substr(0, kMaxPath - 1);
    calls_.Record(Number(needed) + L" " + out, needed);
    return needed;
}

bool SimPlatform::NativeArchitecture(std::uint16_t& processorArchitecture) {
    if (!calls_.Enter({.operation = L"NativeArchitecture"})) return false;
    const bool found = !calls_.Faulted() && hasNativeSystemInfo;
    if (found) processorArchitecture = nativeArchitecture;
    calls_.Record(found ? Number(nativeArchitecture) : std::wstring(L"no entry point"), found);
    return found;
}

std::uint16_t SimPlatform::SystemArchitecture() {
    if (!calls_.Enter({.operation = L"SystemArchitecture"})) return systemArchitecture;
    calls_.Record(Number(systemArchitecture), systemArchitecture);
    return systemArchitecture;
}

std::uint16_t SimPlatform::UserUILanguage() {
    if (!calls_.Enter({.operation = L"UserUILanguage"})) return uiLanguage;
    calls_.Record(Number(uiLanguage), uiLanguage);
    return uiLanguage;
}

std::uint32_t SimPlatform::ReadSeal(std::string& bytes) {
    bytes.clear();
    if (!calls_.Enter({.operation = L"ReadSeal"})) return kErrorInvalidFunction;
    std::uint32_t result = seal ? 0 : kErrorResourceNotFound;
    if (calls_.Faulted()) result = kErrorInvalidData;
    if (result == 0) bytes = *seal;
    calls_.Record(result == 0 ? std::optional<std::wstring>(Number(bytes.size()) + L" bytes") : std::nullopt,
                  result);
    return result;
}

std::uint32_t SimPlatform::StartSha256(std::unique_ptr<Sha256>& out) {
    if (!calls_.Enter({.operation = L"StartSha256"})) return kErrorInvalidFunction;
    std::uint32_t result = calls_.Faulted() ? kErrorNotEnoughMemory : NewSha256(out);
    calls_.Record(std::nullopt, result);
    return result;
}

std::wstring SimPlatform::LoadText(std::uint32_t id) {
    if (!calls_.Enter({.operation = L"LoadText", .detail = Number(id), .arguments = Number(id)})) return {};
    const auto text = texts_.find(id);
    const bool found = !calls_.Faulted() && text != texts_.end();
    calls_.Record(found ? std::nullopt : std::optional<std::wstring>(L"none"), found);
    return found ? text->second : std::wstring();
}

void SimPlatform::ShowMessage(const std::wstring& text, const std::wstring& title, std::uint32_t style) {
    if (!calls_.Enter({.operation = L"ShowMessage", .detail = title, .arguments = title})) return;
    if (calls_.Faulted()) {
        calls_.Record(L"failed", 0);
        return;
    }
    calls_.Record(std::nullopt, 1, title + L" " + Hex(style) + L": " + text);
    messages_.push_back({text, title, style});
    if (onMessage) onMessage(messages_.back());
}

void SimPlatform::Wait(std::uint32_t milliseconds) {
    if (!calls_.Enter(
            {.operation = L"Wait", .detail = Number(milliseconds), .arguments = Number(milliseconds)}))
        return;
    waits_.push_back(milliseconds);
    calls_.Record(std::nullopt, 0);
}

void SimPlatform::Trace(const std::wstring& line) {
    if (calls_.Dead()) return;
    if (!rewriteTrace) return trace_.push_back(line);
    if (std::optional<std::wstring> rewritten = rewriteTrace(line)) trace_.push_back(std::move(*rewritten));
}

}  // namespace pagewell::sim
