// Plays the user in front of Pagewell's locked-file warning: finds each box
// titled "Orvik User Guide Update", records what it shows and presses OK.
//
//   boxclicker <out-dir> <stop-flag> [<release-flag> [<shown-flag> <press-flag>]]
//
// For the n-th box it writes <out-dir>\box<n>.txt (the message text, UTF-8)
// and <out-dir>\box<n>.info (title, class and the visible buttons), then
// posts OK. After the first OK it creates <release-flag>, if given (and not
// "-"), so that a locker can let go of the file while Pagewell retries.
// With <shown-flag> and <press-flag>, the first box is held up: the clicker
// creates <shown-flag> once it has read the box and presses OK only after
// <press-flag> exists, so that a test can change the disk while the box is
// up. It runs until <stop-flag> exists; the number of boxes is the number
// of box files.
#include <cstdio>
#include <string>

#include "ToolSupport.h"

namespace {

const wchar_t kTitle[] = L"Orvik User Guide Update";
// The message text control of a system message box.
const int kMessageTextId = 0xFFFF;

std::wstring WindowText(HWND window) {
    wchar_t buffer[4096] = {};
    GetWindowTextW(window, buffer, static_cast<int>(std::size(buffer)));
    return buffer;
}

std::wstring ClassName(HWND window) {
    wchar_t buffer[256] = {};
    GetClassNameW(window, buffer, static_cast<int>(std::size(buffer)));
    return buffer;
}

std::wstring MessageText(HWND box) {
    wchar_t buffer[4096] = {};
    GetDlgItemTextW(box, kMessageTextId, buffer, static_cast<int>(std::size(buffer)));
    return buffer;
}

// The ids of the buttons the user can see, e.g. "1" for a box with OK only.
std::string VisibleButtons(HWND box) {
    std::string ids;
    for (int id = IDOK; id <= IDCONTINUE; ++id) {
        const HWND button = GetDlgItem(box, id);
        if (!button || !IsWindowVisible(button)) continue;
        if (!ids.empty()) ids += ',';
        ids += std::to_string(id);
    }
    return ids;
}

std::string Describe(HWND box) {
    const HWND owner = GetWindow(box, GW_OWNER);
    return "title=" + e2e::ToUtf8(WindowText(box)) + "\nclass=" + e2e::ToUtf8(ClassName(box)) +
           "\nbuttons=" + VisibleButtons(box) + "\nowner=" + (owner ? "yes" : "none") + "\n";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && argc != 4 && argc != 6) {
        std::fprintf(stderr,
                     "usage: boxclicker <out-dir> <stop-flag> [<release-flag> [<shown-flag> <press-flag>]]\n");
        return 2;
    }
    const std::wstring outDir = argv[1], stopFlag = argv[2];
    std::wstring releaseFlag = argc >= 4 ? argv[3] : L"";
    if (releaseFlag == L"-") releaseFlag.clear();
    const std::wstring shownFlag = argc == 6 ? argv[4] : L"", pressFlag = argc == 6 ? argv[5] : L"";

    int boxes = 0;
    const ULONGLONG deadline = GetTickCount64() + e2e::kSafetyTimeoutMs;
    while (!e2e::Exists(stopFlag)) {
        if (GetTickCount64() >= deadline) {
            std::fprintf(stderr, "boxclicker: never told to stop\n");
            return 3;
        }
        const HWND box = FindWindowW(nullptr, kTitle);
        if (!box) {
            Sleep(10);
            continue;
        }
        ++boxes;
        const std::wstring stem = outDir + L"\\box" + std::to_wstring(boxes);
        if (!e2e::WriteBytes(stem + L".txt", e2e::ToUtf8(MessageText(box))) ||
            !e2e::WriteBytes(stem + L".info", Describe(box))) {
            std::fprintf(stderr, "boxclicker: cannot write to the output folder (error %lu)\n",
                         GetLastError());
            return 2;
        }
        if (boxes == 1 && !shownFlag.empty()) {
            if (!e2e::WriteBytes(shownFlag, "")) {
                std::fprintf(stderr, "boxclicker: cannot create the shown flag (error %lu)\n", GetLastError());
                return 2;
            }
            if (!e2e::WaitForFile(pressFlag, e2e::kSafetyTimeoutMs)) {
                std::fprintf(stderr, "boxclicker: never told to press the held box\n");
                return 3;
            }
        }
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        if (boxes == 1 && !releaseFlag.empty()) e2e::WriteBytes(releaseFlag, "");
        // A box still closing must not be counted twice; a later box may
        // reuse the handle, so wait for this one to be gone.
        while (IsWindow(box) && GetTickCount64() < deadline) Sleep(5);
    }
    return 0;
}
