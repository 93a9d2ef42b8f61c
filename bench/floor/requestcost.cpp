// What one round trip to the Wine server costs: a loop of requests that do
// next to nothing (an unnamed event made and closed, two requests), timed
// and printed as microseconds per request. Under Wine every open, new file,
// rename and close of a route is one such round trip; this is the part of
// a route's time that no work of its own can save.
//
//   requestcost [pairs]     (default 20000)
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    const long pairs = argc > 1 ? std::wcstol(argv[1], nullptr, 10) : 20000;
    if (pairs <= 0) return 2;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (long i = 0; i < pairs; ++i) {
        const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!event) return 1;
        CloseHandle(event);
    }
    QueryPerformanceCounter(&end);
    const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
    std::printf("%.3f\n", seconds * 1e6 / (2.0 * pairs));
    return 0;
}
