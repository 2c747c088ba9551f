// Passing a request to stop on to the child process the tool is waiting for.
#pragma once

#include <sys/types.h>

// Children run in their own process group, so stopping the tool alone would leave a separation running
// for minutes. After this, SIGTERM, SIGINT and SIGHUP stop the registered child's group, then the tool.
void forwardStopSignalsToChildren();

// Registers a running child for the life of the object.
class StoppableChild {
public:
    explicit StoppableChild(pid_t pid);
    ~StoppableChild();
    StoppableChild(const StoppableChild&) = delete;
    StoppableChild& operator=(const StoppableChild&) = delete;
};
