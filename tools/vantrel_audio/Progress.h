// Progress lines "PROGRESS:current/total" on standard output, for the effect's monitor and for people.
#pragma once

class Progress {
public:
    explicit Progress(int total);
    // Moves forward by steps (never past the total) and prints the new position.
    void advance(int steps = 1);
    // Moves to an absolute position when it is ahead of the current one.
    void reach(int current);
    int current() const { return current_; }
    int total() const { return total_; }

private:
    void print() const;
    int current_ = 0;
    int total_;
};
