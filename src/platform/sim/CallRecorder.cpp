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
    calls_.push_back(std::move(pending_));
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

}  // namespace pagewell::sim
