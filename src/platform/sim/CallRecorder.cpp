#include "platform/sim/CallRecorder.h"

#include "platform/sim/SimText.h"

namespace pagewell::sim {

bool CallRecorder::Enter(Call call) {
    if (dead_) return false;
    ++count_;
    pending_ = std::move(call);
    pending_.number = count_;
    if (count_ != killAt_) return true;
    dead_ = true;
    pending_.killed = true;
    calls_.push_back(std::move(pending_));
    return false;
}

void CallRecorder::Record(std::optional<std::wstring> answer, std::uint32_t result) {
    pending_.answer = std::move(answer);
    pending_.result = result;
    pending_.faulted = Faulted();
    if (!onlyListings_ || pending_.listed) calls_.push_back(std::move(pending_));
    pending_ = Call{};
}

void CallRecorder::Record(std::optional<std::wstring> answer, std::uint32_t result, std::wstring arguments) {
    pending_.arguments = std::move(arguments);
    Record(std::move(answer), result);
}

void CallRecorder::Revive() {
    dead_ = false;
    killAt_ = 0;
}

std::vector<CopyRecord> CopiesIn(const std::vector<Call>& calls) {
    std::vector<CopyRecord> copies;
    for (const Call& call : calls) {
        if (call.operation != L"CopyContent") continue;
        // A copy the process died in returned nothing; its caller saw the
        // dead process's answer.
        const std::uint32_t result = call.killed ? kErrorInvalidFunction : call.result;
        copies.push_back({call.detail, call.path, result, call.targetAttributesBefore, call.read});
    }
    return copies;
}

std::vector<WriteRecord> WritesIn(const std::vector<Call>& calls) {
    std::vector<WriteRecord> writes;
    for (const Call& call : calls) {
        if (call.lands)
            writes.push_back({call.mode.empty() ? call.operation : call.mode, call.path, *call.lands});
    }
    return writes;
}

std::vector<std::wstring> FindPatternsIn(const std::vector<Call>& calls) {
    std::vector<std::wstring> patterns;
    for (const Call& call : calls) {
        if (call.listed) patterns.push_back(*call.listed);
    }
    return patterns;
}

std::wstring LogLine(const Call& call) {
    std::wstring line = L"#" + Number(call.number) + L" " + call.operation;
    if (call.arguments) line += L" " + *call.arguments;
    if (call.killed) return line + L" [killed]";
    if (call.answer) line += L" = " + *call.answer;
    return call.faulted ? line + L" [fault]" : line;
}

const std::vector<std::wstring>& CallRecorder::Log() const {
    for (std::size_t i = log_.size(); i < calls_.size(); ++i) log_.push_back(LogLine(calls_[i]));
    return log_;
}

std::string CallRecorder::LogText() const {
    std::string text;
    for (const std::wstring& entry : Log()) text += Narrow(entry) + "\n";
    return text;
}

namespace {
MachineEndHook machineEndHook = nullptr;
}

void SetMachineEndHook(MachineEndHook hook) {
    machineEndHook = hook;
}

void MachineEnds(const CallRecorder& calls) {
    if (machineEndHook) machineEndHook(calls);
}

}  // namespace pagewell::sim
