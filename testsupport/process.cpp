/*
 * Runs child programs for tests in three ways. RunProcess waits for a child whose stdin is read
 * from a file and whose stdout and stderr go to files in a temporary directory. BackgroundProcess
 * starts the same kind of child and leaves it running until Wait or destruction. RunOnTerminal
 * runs the child on a pseudo-terminal and collects all it prints. Spawn and Finish are shared by
 * the file-based paths: Spawn writes the input and forks with redirection, and Finish reaps the
 * child and turns its wait status into an exit code.
 */
#include "testsupport/process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "testsupport/temp_dir.h"

namespace qv::test {
namespace {

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pointers borrow the buffers of program and args, so those strings must outlive the vector;
// the trailing nullptr is the terminator execv requires.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Starts program with stdin read from dir/stdin (holding input) and stdout and stderr written
// to dir/stdout and dir/stderr.
pid_t Spawn(const std::filesystem::path& dir, const std::string& program,
            const std::vector<std::string>& args, const std::string& input) {
    const auto inPath = dir / "stdin";
    const auto outPath = dir / "stdout";
    const auto errPath = dir / "stderr";
    // The temporary stream is destroyed at the end of this statement, so the input file is
    // complete and closed before the child opens it.
    std::ofstream(inPath, std::ios::binary) << input;
    std::vector<char*> argv = Argv(program, args);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open(inPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Status 127 makes a failed open or exec look like an ordinary exit, so a missing program
        // gives exitCode 127 rather than an exception.
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

ProcessResult Finish(pid_t pid) {
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure throws.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    ProcessResult result;
    // A child ended by a signal, such as the destructor's SIGKILL, yields -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

ProcessResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                            const std::string& input) {
    std::vector<char*> argv = Argv(program, args);
    struct termios quiet {};
    // Raw mode turns off echo and line editing, so typed input is not copied back into out.
    cfmakeraw(&quiet);
    // Output processing is switched back on, so each LF the program prints arrives as CR LF and is
    // undone below.
    quiet.c_oflag |= OPOST | ONLCR;
    struct winsize size {};
    size.ws_col = 200;
    size.ws_row = 50;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, &quiet, &size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // All input is written before any reading starts; a failed or zero-length write stops early.
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = write(master, input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program has gone and the terminal has no writer
        }
    }
    close(master);
    ProcessResult result = Finish(pid);
    // The terminal turns each line end into CR LF.
    std::string plain;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')) plain += out[i];
    result.out = std::move(plain);
    return result;
}

struct BackgroundProcess::Files {
    TempDir dir;
};

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args, const std::string& input)
    : files_(std::make_unique<Files>()) {
    // files_ is initialised before the body runs, so the temporary directory exists when Spawn
    // writes into it.
    pid_ = Spawn(files_->dir.path(), program, args, input);
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Finish(pid_);
}

void BackgroundProcess::Signal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);
}

ProcessResult BackgroundProcess::Wait() {
    // pid_ becomes -1 so the destructor neither kills nor waits for an already reaped child.
    ProcessResult result = Finish(pid_);
    pid_ = -1;
    result.out = Slurp(files_->dir / "stdout");
    result.err = Slurp(files_->dir / "stderr");
    return result;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input) {
    TempDir dir;
    // dir outlives both Finish and the reads, so the output files are still there when they are
    // read.
    ProcessResult result = Finish(Spawn(dir.path(), program, args, input));
    result.out = Slurp(dir / "stdout");
    result.err = Slurp(dir / "stderr");
    return result;
}

}  // namespace qv::test
