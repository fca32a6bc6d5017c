// Starts a program in a child process: fork/exec with a clean signal state and only the
// descriptors handed over, exec failure reported back with its errno.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A descriptor of ours that the child gets at a number of its choosing.
struct HandedFd {
    int ours;
    int child;
};

// What to run and how.
struct LaunchRequest {
    std::string program;                // executed as given, never searched on the PATH
    std::vector<std::string> arguments; // after argv[0], which is program
    // The child's whole environment as NAME=value; none: ours.
    std::optional<std::vector<std::string>> environment;
    std::string workingFolder; // empty: ours
    // Everything the child inherits besides 0, 1 and 2 (which it keeps unless handed here).
    std::vector<HandedFd> handedFds;
    bool inputFromNull = true; // standard input is /dev/null unless fd 0 is handed
    // In a session of its own through a double fork: not our child, so never our zombie, and
    // it outlives us. The result carries no pid then.
    bool detached = false;
    // Our child, leading a process group of its own.
    bool ownProcessGroup = false;
    // Our child, killed by the kernel (SIGKILL) when the thread that launched it ends.
    bool dieWithParent = false;
};

// Where starting the child failed.
enum class LaunchStage {
    None,          // it runs
    Prepare,       // before the fork: pipes, /dev/null, a NUL inside a text
    Fork,          // fork() itself
    Session,       // a session or process group of its own
    DeathSignal,   // asking for a signal at our death
    ParentGone,    // we ended while it started
    Descriptors,   // putting the handed descriptors in place
    WorkingFolder, // entering the working folder
    Exec,          // exec itself
};

struct LaunchResult {
    LaunchStage failedStage = LaunchStage::None;
    int error = 0; // errno of the failure
    pid_t pid = 0; // our child's pid; 0 when detached or when it failed

    bool started() const { return failedStage == LaunchStage::None; }
};

// Runs the requested program and returns once exec has worked or failed. A child that failed was
// reaped; a started one that is not detached is ours to wait for.
LaunchResult launchProcess(const LaunchRequest& request);
