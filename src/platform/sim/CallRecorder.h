// The simulated machine's numbered calls: every PlatformOps method and
// RegistryKey::QueryValue is one, recorded as a Call. Here are also the
// fault injection that fails call n and the kill that ends the process in
// call n (see SimPlatform.h for how each call fails or dies); the log the
// tests print is written from the records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformOps.h"

namespace pagewell::sim {

// What every call of a dead process gives.
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
// How a failed ReadSeal and a failed StartSha256 fail.
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorInvalidData = 13;

// One numbered call as the machine saw it.
struct Call {
    std::uint64_t number = 0;
    std::wstring operation;  // "OpenIn", "FileExists", ...
    // What the call was about: its path or pattern, for a handle the path
    // of its entry (with the name opened in it), the registry key or value
    // name, the text expanded.
    std::wstring path = {};
    // The open mode asked for (OpenPath, OpenIn).
    std::wstring mode = {};
    // The attribute word given (SetBasic).
    std::optional<std::uint32_t> attributes = {};
    // What else it was given: SetBasic's write time, the source of a copy
    // or rename, the room for a value, the string id, the box's title, the
    // wait.
    std::wstring detail = {};
    // The call's return value as a number: its error code (0: success), 1
    // or 0 for true or false, the attribute word, the characters needed.
    std::uint32_t result = 0;
    bool faulted = false;  // FailCall picked it
    bool killed = false;   // the process died in it; it returned nothing
    // The arguments and the answer as the log line writes them: none for a
    // call without arguments, no answer for a call whose line has no " = "
    // (a shown box, a wait, a text found).
    std::optional<std::wstring> arguments = {};
    std::optional<std::wstring> answer = {};
    // What the machine found on the way, whether or not the call succeeded.
    // A call that asked to change a file or folder it reached (a new file or
    // folder, a content or attribute write, a rename, a deletion): where the
    // change lands, every link on path followed as the call follows it.
    std::optional<std::wstring> lands = {};
    // A listing that looked into a folder: the folder's path and pattern.
    std::optional<std::wstring> listed = {};
    // CopyContent: where the source was read, links followed (empty when it
    // could not be), and the target's attribute word when the copy began
    // (kInvalidFileAttributes when there was no target).
    std::wstring read = {};
    std::uint32_t targetAttributesBefore = kInvalidFileAttributes;
};

// Views of the calls, for the tests and the package check.

// One CopyContent call: source and target are the paths of its handles.
struct CopyRecord {
    std::wstring source;
    std::wstring target;
    std::uint32_t result = 0;
    std::uint32_t targetAttributesBefore = kInvalidFileAttributes;
    std::wstring read = {};
};
std::vector<CopyRecord> CopiesIn(const std::vector<Call>& calls);

// A path the program asked to change through a handle, whether or not the
// change happened. operation is the open mode for an open that creates.
struct WriteRecord {
    std::wstring operation;
    std::wstring path;
    // Where the change went: path with every link on it followed as the
    // operation follows it. Differs from path only through a link.
    std::wstring lands;
};
std::vector<WriteRecord> WritesIn(const std::vector<Call>& calls);

// Every pattern FindFiles was asked for, and every listing through a folder
// handle as the folder's path + "\\" + its pattern, in call order.
std::vector<std::wstring> FindPatternsIn(const std::vector<Call>& calls);

class CallRecorder {
public:
    // Starts call number CallCount() + 1; false when the process is dead or
    // dies in it (its record, marked killed, is then already kept).
    // The record starts as `call` gives it, numbered here.
    bool Enter(Call call);
    // This call is the one FailCall picked.
    bool Faulted() const { return failAt_ != 0 && count_ == failAt_; }
    // The call to be entered next will be failed, or will die.
    bool NextFaults() const { return count_ + 1 == failAt_; }
    bool NextDies() const { return count_ + 1 == killAt_; }
    // Ends the call Enter started: its answer as the log writes it and its
    // return value. The other form also rewrites the arguments, for a call
    // that learns them as it runs.
    void Record(std::optional<std::wstring> answer, std::uint32_t result);
    void Record(std::optional<std::wstring> answer, std::uint32_t result, std::wstring arguments);
    // What the running call found (see Call).
    void Lands(std::wstring where) { pending_.lands = std::move(where); }
    void Listed(std::wstring pattern) { pending_.listed = std::move(pattern); }

    void FailCall(std::uint64_t callNumber) { failAt_ = callNumber; }
    void KillAtCall(std::uint64_t callNumber) { killAt_ = callNumber; }
    bool Dead() const { return dead_; }
    // The next process: calls are counted on.
    void Revive();
    std::uint64_t CallCount() const { return count_; }

    const std::vector<Call>& Calls() const { return calls_; }
    // From now on only the listings are kept among the records (the calls
    // are numbered all the same): a run over thousands of files then takes
    // memory for its files, not for every call on them.
    void KeepOnlyListings() { onlyListings_ = true; }
    // "#12 OpenIn C:\Manual\ + a.pdf Write = 32", one a call.
    const std::vector<std::wstring>& Log() const;
    std::string LogText() const;

private:
    std::uint64_t count_ = 0;
    std::uint64_t failAt_ = 0;
    std::uint64_t killAt_ = 0;
    bool dead_ = false;
    bool onlyListings_ = false;
    Call pending_;
    std::vector<Call> calls_;
    // Lines written so far from calls_; a call's record never changes once
    // kept, so the lines are written once each.
    mutable std::vector<std::wstring> log_;
};

// The log line of one call.
std::wstring LogLine(const Call& call);

// Called with each machine's calls as the machine goes, when set (nothing
// sets it but the tests' call dump, tests/CallDump.cpp).
using MachineEndHook = void (*)(const CallRecorder& calls);
void SetMachineEndHook(MachineEndHook hook);
void MachineEnds(const CallRecorder& calls);

}  // namespace pagewell::sim
