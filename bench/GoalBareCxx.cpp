// A stand-in of the goal measurement: the least C++ program, which loads the
// C++ run-time as every host of the tag library does and does nothing else.
// Timed beside taghost's start and the floor's, it tells how much of the
// host's start any C++ program pays.
#include <string>

int main(int argc, char**) {
    // A string longer than the short-string buffer: the run-time's own code is called.
    const std::string text(static_cast<std::string::size_type>(argc) * 40, 'x');
    return text.empty() ? 1 : 0;
}
