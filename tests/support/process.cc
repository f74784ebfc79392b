/*
 * Runs child programs, either to completion with captured output or in the background with a log
 * file, and finds ports for them. Both ways build an ExecImage, fork, and let execChild() wire up
 * the streams and start the program in its own process group, so that a signal to the negative pid
 * also reaches helpers it started in that group. Exit statuses pass through decodeStatus() in
 * both. The port functions work by trial: binding shows that a port is free, connecting that a
 * server listens.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace korva {

namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// Follows the shell's convention: exit code 3 stays 3, and death by SIGKILL (9) becomes 137.
int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::vector<std::string> childEnvironment(const RunOptions& options) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    auto eq = text.find('=');
    // Splitting at the first equals sign keeps later ones in the value: A=b=c gives A and b=c.
    if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  // Removal comes before the additions, so a name given in both ends up set.
  for (const auto& name : options.unsetEnvironment) merged.erase(name);
  for (const auto& [name, value] : options.environment) merged[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
  return result;
}

// Builds the argument and environment arrays before fork, so the child only
// calls async-signal-safe functions.
struct ExecImage {
  std::vector<std::string> argvStrings, envStrings;
  std::vector<char*> argv, envp;
  // The pointers refer to the buffers of this object's own strings, so those must not change and
  // the object must not be copied before exec. Both arrays end in a null pointer, as execvpe()
  // requires.
  ExecImage(const std::vector<std::string>& args, const RunOptions& options)
      : argvStrings(args), envStrings(childEnvironment(options)) {
    for (auto& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

[[noreturn]] void execChild(ExecImage& image, const RunOptions& options, int stdinFd, int stdoutFd,
                            int stderrFd) {
  // dup2() leaves close-on-exec off on 0, 1 and 2, so these survive the exec while the descriptors
  // opened with that flag close.
  dup2(stdinFd, 0);
  dup2(stdoutFd, 1);
  dup2(stderrFd, 2);
  if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
  // The child becomes leader of a group numbered like its pid, which is what kill(-pid) relies on.
  setpgid(0, 0);
  execvpe(image.argv[0], image.argv.data(), image.envp.data());
  // Reached only when the exec failed. _exit() skips the exit handlers and stream buffers copied
  // from the parent.
  _exit(127);
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult runProgram(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  ExecImage image(args, options);
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of programs started meanwhile; an inherited write end would
  // hold back the end of file.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return result;
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_t pid = fork();
  if (pid == 0) execChild(image, options, options.closeStandardInput ? in[0] : devNull, out[1], err[1]);
  // The parent must drop its copies of the child's ends, or reading the outputs would never reach
  // the end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  close(devNull);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return result;
  }

  // A child that exits without reading its input would otherwise end the test process. The setting
  // stays for the whole process.
  signal(SIGPIPE, SIG_IGN);
  // A blocking write of a large input could deadlock with a child that is itself waiting for its
  // output to be read.
  setNonBlocking(in[1]);
  size_t written = 0;
  int inFd = in[1];
  if (options.standardInput.empty()) {
    close(inFd);
    inFd = -1;
  }
  const auto deadline = Clock::now() + options.timeout;
  int openOutputs = 2;
  // A descendant that still holds an output open keeps the loop going after the child exits, at
  // most until the deadline.
  while (openOutputs > 0 || inFd >= 0) {
    // poll() skips negative descriptors, so a finished stream keeps its slot as -1.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      // The group takes in descendants; the second call covers a child that has not yet reached
      // setpgid().
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report only POLLHUP, and the read that finds the end must still happen.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.standardOutput : result.standardError).append(buffer, n);
      } else if (n == 0 || errno != EAGAIN) {
        close(fds[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        --openOutputs;
      }
    }
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(inFd, options.standardInput.data() + written, options.standardInput.size() - written);
      if (n > 0) written += n;
      // If the child no longer reads, the rest of the input counts as written, so that it is
      // closed and output collection goes on.
      if (n < 0 && errno != EAGAIN) written = options.standardInput.size();
      if (written == options.standardInput.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  if (out[0] >= 0) close(out[0]);
  if (err[0] >= 0) close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitStatus = decodeStatus(status);
  return result;
}

RunOptions withoutNagle(std::chrono::milliseconds timeout) {
  RunOptions options;
  options.environment["TCP_NODELAY"] = "1";
  options.timeout = timeout;
  return options;
}

RunResult runTool(const std::vector<std::string>& argv, const std::string& workingDirectory) {
  RunOptions options = withoutNagle();
  options.workingDirectory = workingDirectory;
  return runProgram(argv, options);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& args, const std::string& logPath,
                                     const RunOptions& options) {
  ExecImage image(args, options);
  // Both output streams share this descriptor and its file offset, so they append to one log
  // without overwriting each other.
  int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = fork();
  if (pid_ == 0) execChild(image, options, devNull, logFd, logFd);
  close(logFd);
  close(devNull);
}

BackgroundProcess::~BackgroundProcess() { stop(); }

bool BackgroundProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // A successful wait reaps the child, after which its pid may be reused. Clearing pid_ keeps
  // stop() from signalling a stranger, and status_ keeps the result.
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    status_ = decodeStatus(status);
    pid_ = -1;
    return false;
  }
  return true;
}

int BackgroundProcess::stop() {
  // A child that ended by itself, or was stopped before, just yields its stored status.
  if (!running()) return status_;
  kill(-pid_, SIGTERM);
  kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // After ten seconds of grace SIGKILL follows, which a process cannot ignore, so the wait can
  // block.
  if (running()) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = decodeStatus(status);
    pid_ = -1;
  }
  return status_;
}

namespace {

// Outgoing connections of concurrently running tests take their local ports
// from the kernel's ephemeral range, so a port found free there can be taken
// before the server under test binds it. Ports below that range are only ever
// taken by an explicit bind.
constexpr int kFirstTestPort = 20000;
// The range is thus 20000 to 31999, below 32768, where Linux's ephemeral ports start by default.
constexpr int kTestPortCount = 12000;

// Binds the way the toolkit's servers do (any address, address reuse), so a
// port that passes here is one they can listen on.
bool canListenOn(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     listen(fd, 1) == 0;
  close(fd);
  return bound;
}

}  // namespace

int freeLoopbackPort() {
  // Each test process walks its own stretch of the range, so parallel tests
  // rarely even try the same port, and one process never hands a port out twice.
  static int next = static_cast<int>((static_cast<unsigned>(getpid()) * 2654435761u) % kTestPortCount);
  for (int tries = 0; tries < kTestPortCount; ++tries) {
    // The offset wraps around: 11999 gives port 31999, and the next one 20000.
    const int port = kFirstTestPort + (next++ % kTestPortCount);
    if (canListenOn(port)) return port;
  }
  return -1;
}

// Holds a port bound but never listening, so connections to it are refused and no server can take
// it.
ClosedPort::ClosedPort() {
  // The probe in freeLoopbackPort() lets go of the port before this bind, so another process may
  // get in between; the next port is tried then.
  for (int tries = 0; tries < 100 && fd_ < 0; ++tries) {
    const int port = freeLoopbackPort();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Without address reuse, so that no server can bind the port beside it.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      port_ = port;
    } else {
      close(fd_);
      fd_ = -1;
    }
  }
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) close(fd_);
}

std::string ClosedPort::address() const { return "127.0.0.1:" + std::to_string(port_); }

bool waitForPort(int port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // Each attempt uses a new socket, since one whose connect failed cannot be relied on for
    // another try.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The server sees each successful probe as a connection that closes without sending anything.
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace test

}  // namespace korva
