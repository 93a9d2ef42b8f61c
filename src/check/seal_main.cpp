// pagewell-seal PACKAGE_FOLDER SEAL_FILE: writes the seal of the package
// (app/Seal.h) to SEAL_FILE, and says on standard error which files of the
// package it leaves out. Exit 0 when written, 1 when the package gives no
// seal, 2 on a wrong command line.
#include <cstdio>
#include <fstream>
#include <vector>

#include "check/CheckReport.h"
#include "check/SealList.h"

namespace {

int Run(const std::vector<std::filesystem::path>& arguments) {
    using namespace pagewell;
    if (arguments.size() != 2) {
        std::fputs("usage: pagewell-seal PACKAGE_FOLDER SEAL_FILE\n", stderr);
        return 2;
    }
    check::SealOfPackage seal;
    std::string error;
    if (!check::SealPackage(arguments[0], seal, error)) {
        std::fprintf(stderr, "pagewell-seal: %s\n", error.c_str());
        return 1;
    }
    const std::string text = Seal::Format(seal.entries);
    {
        std::ofstream out(arguments[1], std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "pagewell-seal: cannot write %s\n", check::PathText(arguments[1]).c_str());
            return 1;
        }
    }
    std::fprintf(stderr, "pagewell-seal: payload %s: %zu files sealed\n", check::Utf8(seal.payload).c_str(),
                 seal.entries.size());
    for (const std::wstring& line : seal.unsealed)
        std::fprintf(stderr, "pagewell-seal: not sealed: %s\n", check::Utf8(line).c_str());
    if (seal.checkErrors > 0)
        std::fprintf(
            stderr,
            "pagewell-seal: WARNING: the package check finds %zu error(s); run pagewell-check on it\n",
            seal.checkErrors);
    return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    return Run(std::vector<std::filesystem::path>(argv + 1, argv + argc));
}
#else
int main(int argc, char** argv) {
    return Run(std::vector<std::filesystem::path>(argv + 1, argv + argc));
}
#endif
