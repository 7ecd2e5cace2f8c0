#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qv::test {

struct ProcessResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs a program to completion with the given standard input and captures its output.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = {});

// Runs a program on a pseudo-terminal of its own: its standard input, output and error are
// the terminal, input is typed on it (echo off), and out holds all it printed, in order.
ProcessResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                            const std::string& input = {});

// A program running in the background with its output in files, for a test that signals it
// while it works. The destructor kills it if it still runs.
class BackgroundProcess {
public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    void Signal(int signal) const;
    // Waits for the exit; exitCode is -1 when a signal ended it.
    ProcessResult Wait();

private:
    struct Files;
    std::unique_ptr<Files> files_;
    int pid_ = -1;
};

}  // namespace qv::test
