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

    // The framework's start-up: InitInstance once, then the exit step.
    // There is no message loop to enter, so InitInstance's result (false
    // for this program) changes nothing. Returns the process exit code.
    int Run() {
        InitInstance();
        return ExitInstance();
    }
};

}  // namespace pagewell
