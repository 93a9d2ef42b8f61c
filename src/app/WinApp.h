// The little of MFC's application framework that the program uses: one
// static application object whose InitInstance the start-up calls once.
#pragma once

namespace pagewell {

class CWinApp {
public:
    virtual ~CWinApp() = default;
    virtual bool InitInstance() { return true; }
    // Reports the parameter of the last quit message retrieved; with no
    // message loop ever run, that is 0.
    virtual int ExitInstance() { return 0; }

    // The framework's start-up: InitInstance once, and a false result ends
    // the program without a message loop. Returns the process exit code.
    int Run() {
        if (!InitInstance()) return ExitInstance();
        // The program never asks for a message loop; a true result would
        // mean a loop that nothing here provides, so end the same way.
        return ExitInstance();
    }
};

}  // namespace pagewell
