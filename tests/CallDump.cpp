// The call dump: with PAGEWELL_CALL_DUMP naming a folder, every simulated
// machine a test made leaves its numbered calls there as it goes, in a file
// named after the program and the test ("pagewell_fault_sweep.Sweeps_FaultSweep.Every....calls"),
// one section a machine. Two dumps of the same tests are the same bytes
// unless a run made a call differently; scripts/call-dump.sh makes and
// compares them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/sim/CallRecorder.h"

namespace {

struct Dump {
    std::string folder;
    std::string file;  // of the running test
    int machines = 0;
    std::mutex mutex;
};

Dump& TheDump() {
    static Dump dump;
    return dump;
}

// A file name of the test's full name: '/' (parameterized tests) would
// make a folder of it.
std::string FileName(const testing::TestInfo& test) {
    std::string name =
        std::string(program_invocation_short_name) + "." + test.test_suite_name() + "." + test.name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return name + ".calls";
}

class Listener final : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& test) override {
        Dump& dump = TheDump();
        const std::lock_guard<std::mutex> lock(dump.mutex);
        dump.file = dump.folder + "/" + FileName(test);
        dump.machines = 0;
        std::ofstream(dump.file, std::ios::trunc);
    }
    void OnTestEnd(const testing::TestInfo&) override {
        Dump& dump = TheDump();
        const std::lock_guard<std::mutex> lock(dump.mutex);
        dump.file.clear();
    }
};

void MachineEnds(const pagewell::sim::CallRecorder& calls) {
    Dump& dump = TheDump();
    const std::lock_guard<std::mutex> lock(dump.mutex);
    if (dump.file.empty()) return;  // a machine of no test (a static one)
    std::ofstream out(dump.file, std::ios::app | std::ios::binary);
    out << "== machine " << ++dump.machines << ", " << calls.CallCount() << " calls\n" << calls.LogText();
}

const bool registered = [] {
    const char* folder = std::getenv("PAGEWELL_CALL_DUMP");
    if (!folder || !*folder) return false;
    TheDump().folder = folder;
    testing::UnitTest::GetInstance()->listeners().Append(new Listener);
    pagewell::sim::SetMachineEndHook(&MachineEnds);
    return true;
}();

}  // namespace
