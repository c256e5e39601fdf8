#pragma once

#include <condition_variable>
#include <mutex>

// Holds each thread that arrives until `count` threads have arrived, so that
// all of them go on at once.
class Gate {
public:
    explicit Gate(int count) : waiting_(count) {}
    void Arrive() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ <= 0) {
            open_.notify_all();
        } else {
            open_.wait(lock, [this] { return waiting_ <= 0; });
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    int waiting_;
};
