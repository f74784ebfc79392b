// Running real programs from tests: one-shot commands with captured output,
// and background peers (archives, listeners) stopped again by their owner.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace korva {

namespace test {

struct RunOptions {
  std::string standardInput;                      // written to the child's stdin, then closed
  bool closeStandardInput = true;                 // false: the child inherits /dev/null instead
  std::map<std::string, std::string> environment; // added to (or replacing in) the current environment
  std::vector<std::string> unsetEnvironment;      // removed from the child's environment
  std::string workingDirectory;                   // empty: the current one
  std::chrono::milliseconds timeout{60000};       // the child is killed after this
};

struct RunResult {
  int exitStatus = -1;   // exit code, or 128 + signal number
  bool timedOut = false;
  std::string standardOutput;
  std::string standardError;
};

// Options for running a DICOM peer tool: Nagle off (the toolkit's programs
// read TCP_NODELAY), killed after timeout.
RunOptions withoutNagle(std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs argv[0] (searched in PATH when it holds no slash) and waits for it.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs a DICOM peer tool (storescu, findscu, ...) as the tests use them:
// Nagle off, at most a minute, in workingDirectory when one is given.
RunResult runTool(const std::vector<std::string>& argv, const std::string& workingDirectory = "");

// A program started in the background; its destructor stops it (SIGTERM,
// then SIGKILL after a bounded wait). Output goes to the given log file.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::string& logPath,
                    const RunOptions& options = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool running();
  // Stops the process; returns its exit status as runProgram reports it.
  int stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A TCP port that was free a moment ago, chosen outside the range the kernel
// hands to outgoing connections so that parallel tests cannot take it first.
int freeLoopbackPort();

// A loopback port that refuses connections for as long as this object
// lives: it is bound without listening, so no other test can take it.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string address() const;

 private:
  int fd_ = -1;
  int port_ = -1;
};

// Polls until a TCP connection to 127.0.0.1:port succeeds or the time is up.
bool waitForPort(int port, std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));

}  // namespace test

}  // namespace korva
