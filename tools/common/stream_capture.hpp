// Output of library code on a standard stream, kept off the terminal.
#pragma once

#include <string>

namespace toolcommon {

// While alive, everything written to descriptor fd (1 or 2) goes to a
// temporary file; text() ends the capture and returns what was written
// (up to 1 MiB).
class StreamCapture {
public:
    explicit StreamCapture(int fd, bool active = true);
    ~StreamCapture();
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;
    std::string text();

private:
    void restore();
    int fd_;
    int saved_ = -1;
    int tmp_ = -1;
    std::string text_;
};

} // namespace toolcommon
