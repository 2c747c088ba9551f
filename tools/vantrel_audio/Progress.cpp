// Progress: one flushed line per step, so a reader on a pipe sees each step as it happens.
#include "tools/vantrel_audio/Progress.h"

#include <algorithm>
#include <cstdio>

Progress::Progress(int total) : total_(std::max(total, 1)) { print(); }

void Progress::advance(int steps) { reach(current_ + steps); }

void Progress::reach(int current) {
    current = std::min(current, total_);
    if (current <= current_) return;
    current_ = current;
    print();
}

void Progress::print() const {
    std::printf("PROGRESS:%d/%d\n", current_, total_);
    std::fflush(stdout);
}
