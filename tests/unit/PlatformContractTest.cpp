// The platform contract's table (tests/contract) on the simulated machine,
// one test per row. The same rows run on Win32Platform under Wine, inside
// the Windows check program (tests/wincheck).
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "PlatformContract.h"
#include "SimStage.h"

namespace pagewell::contract {
namespace {

class PlatformContractTest : public testing::TestWithParam<std::size_t> {};

TEST_P(PlatformContractTest, RowHoldsOnTheSim) {
    const Row& row = Rows()[GetParam()];
    SimStage stage;
    const Verdict verdict = RunRow(row, stage);
    if (verdict.kind == Verdict::Skip) GTEST_SKIP() << verdict.detail;
    EXPECT_EQ(verdict.kind, Verdict::Pass) << row.name << "\n"
                                           << verdict.detail << "\n"
                                           << stage.Sim().LogText();
}

// The row's number and its name in the letters a test name may hold.
std::string RowName(const testing::TestParamInfo<std::size_t>& info) {
    std::string name = "Row" + std::to_string(info.param + 1) + "_";
    bool gap = false;
    for (const char c : std::string(Rows()[info.param].name)) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (gap && name.back() != '_') name += '_';
            name += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, PlatformContractTest, testing::Range<std::size_t>(0, Rows().size()), RowName);

}  // namespace
}  // namespace pagewell::contract
