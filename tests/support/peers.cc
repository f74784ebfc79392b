/*
 * Runs DICOM servers as child processes and sends files to them with storescu. Each start function
 * makes a DicomPeer on a free port, writes any configuration into the peer's directory, and calls
 * launch(), which starts the program and waits for its ports. When that fails the function returns
 * null, and dropping the peer stops the process and removes the directory with its log. The
 * configuration is built from the peer itself, so the server listens where launch() looks for it.
 */
#include "support/peers.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace korva {

namespace test {
namespace {

// This applies to each port in turn, so a peer with two ports may take up to 40 seconds.
constexpr std::chrono::milliseconds kStartTimeout{20000};
// A storescu run past this limit is killed, and storeWithStoreScu() then returns false.
constexpr std::chrono::milliseconds kToolTimeout{60000};

// Destinations are named by index (dest0, dest1), so entries stay distinct even if two share an AE
// title.
std::string dcmQrScpConfig(const DicomPeer& peer, const std::vector<MoveDestination>& destinations, int maxStudies) {
  std::ostringstream config;
  config << "NetworkTCPPort = " << peer.port() << "\nMaxPDUSize = 16384\nMaxAssociations = 16\n\n";
  config << "HostTable BEGIN\n";
  for (size_t i = 0; i < destinations.size(); ++i)
    config << "dest" << i << " = (" << destinations[i].aeTitle << ", 127.0.0.1, " << destinations[i].port << ")\n";
  config << "HostTable END\n\nVendorTable BEGIN\nVendorTable END\n\n";
  config << "AETable BEGIN\n" << peer.aeTitle() << " " << peer.storageDirectory() << " RW (" << maxStudies << ", 100mb) ANY\n";
  config << "AETable END\n";
  return config.str();
}

// Values go into the JSON text unescaped, so titles and paths must not contain quotes or
// backslashes. Index and storage share one directory, which goes away with the peer.
std::string orthancConfig(const DicomPeer& peer, const std::vector<MoveDestination>& destinations,
                          const std::string& luaScriptPath) {
  std::ostringstream config;
  config << "{\n  \"Name\": \"test-archive\",\n"
         << "  \"StorageDirectory\": \"" << peer.storageDirectory() << "\",\n"
         << "  \"IndexDirectory\": \"" << peer.storageDirectory() << "\",\n"
         << "  \"DicomAet\": \"" << peer.aeTitle() << "\",\n"
         << "  \"DicomPort\": " << peer.port() << ",\n"
         << "  \"HttpPort\": " << peer.httpPort() << ",\n"
         << "  \"RemoteAccessAllowed\": false,\n  \"AuthenticationEnabled\": false,\n"
         << "  \"DicomCheckCalledAet\": false,\n  \"DicomAlwaysAllowEcho\": true,\n"
         << "  \"DicomAlwaysAllowStore\": true,\n  \"DicomAlwaysAllowFind\": true,\n"
         << "  \"DicomAlwaysAllowMove\": true,\n  \"Plugins\": [],\n"
         << "  \"LuaScripts\": [" << (luaScriptPath.empty() ? "" : "\"" + luaScriptPath + "\"") << "],\n"
         << "  \"DicomModalities\": {";
  // The comma comes before every entry but the first, because JSON allows none after the last.
  for (size_t i = 0; i < destinations.size(); ++i)
    config << (i ? ",\n" : "\n") << "    \"dest" << i << "\": [\"" << destinations[i].aeTitle
           << "\", \"127.0.0.1\", " << destinations[i].port << "]";
  config << "\n  }\n}\n";
  return config.str();
}

}  // namespace

DicomPeer::DicomPeer(const std::string& aeTitle, int port) : aeTitle_(aeTitle), port_(port) {
  // The directory has to exist before a server is pointed at it.
  std::filesystem::create_directories(storageDirectory());
}

// Members are destroyed after this body, so the server has stopped before its directory is
// removed.
DicomPeer::~DicomPeer() { stop(); }

std::string DicomPeer::address() const { return "127.0.0.1:" + std::to_string(port_); }

bool DicomPeer::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The whole log is read again on each pass, since the server is still writing it. The text is
  // looked for before the time is checked, so even a zero timeout gets one look.
  while (log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int DicomPeer::stop() { return process_ ? process_->stop() : -1; }

bool DicomPeer::launch(const std::vector<std::string>& argv, const std::vector<int>& ports,
                       const std::map<std::string, std::string>& environment) {
  RunOptions options = withoutNagle();
  // The caller's entries come last and so override the defaults, TCP_NODELAY included.
  for (const auto& [name, value] : environment) options.environment[name] = value;
  process_ = std::make_unique<BackgroundProcess>(argv, logPath(), options);
  // An open port alone proves little, because another process could hold it after this server
  // failed to bind and exited. The child must therefore still be running too. With no ports given,
  // launch() returns true at once.
  for (int port : ports)
    if (!waitForPort(port, kStartTimeout) || !process_->running()) return false;
  return true;
}

std::unique_ptr<DicomPeer> startStoreScp(const std::string& aeTitle, const std::vector<std::string>& extraArguments) {
  auto peer = std::make_unique<DicomPeer>(aeTitle, freeLoopbackPort());
  std::vector<std::string> argv = {"storescp", "-v", "--aetitle", aeTitle, "-od", peer->storageDirectory()};
  argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
  argv.push_back(std::to_string(peer->port()));
  if (!peer->launch(argv, {peer->port()})) return nullptr;
  return peer;
}

std::unique_ptr<DicomPeer> startDcmQrScp(const std::string& aeTitle, const std::vector<MoveDestination>& destinations,
                                         int maxStudies) {
  auto peer = std::make_unique<DicomPeer>(aeTitle, freeLoopbackPort());
  const std::string configPath = peer->directory() + "/dcmqrscp.cfg";
  writeFile(configPath, dcmQrScpConfig(*peer, destinations, maxStudies));
  if (!peer->launch({"dcmqrscp", "-v", "-c", configPath}, {peer->port()})) return nullptr;
  return peer;
}

std::unique_ptr<DicomPeer> startOrthanc(const std::string& aeTitle, const std::vector<MoveDestination>& destinations,
                                        const std::string& luaScript) {
  auto peer = std::make_unique<DicomPeer>(aeTitle, freeLoopbackPort());
  // The HTTP port must be set before orthancConfig() reads it. The second call moves on through
  // the port range, so it does not return the DICOM port again.
  peer->setHttpPort(freeLoopbackPort());
  const std::string configPath = peer->directory() + "/orthanc.json";
  // An empty path makes orthancConfig() write an empty script list.
  const std::string luaScriptPath = luaScript.empty() ? "" : peer->directory() + "/script.lua";
  if (!luaScript.empty()) writeFile(luaScriptPath, luaScript);
  writeFile(configPath, orthancConfig(*peer, destinations, luaScriptPath));
  if (!peer->launch({"Orthanc", configPath}, {peer->port(), peer->httpPort()})) return nullptr;
  return peer;
}

bool storeWithStoreScu(const DicomPeer& peer, const std::vector<std::string>& files, const std::string& callingAETitle) {
  std::vector<std::string> argv = {"storescu", "-aet", callingAETitle, "-aec", peer.aeTitle(), "127.0.0.1",
                                   std::to_string(peer.port())};
  argv.insert(argv.end(), files.begin(), files.end());
  RunOptions options = withoutNagle();
  options.timeout = kToolTimeout;
  return runProgram(argv, options).exitStatus == 0;
}

std::vector<std::string> listFiles(const std::string& directory) {
  std::vector<std::string> files;
  std::error_code error;
  // A directory that cannot be opened gives an empty list, and an error during the walk ends it
  // with the files found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(directory, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file()) files.push_back(it->path().string());
  // Sorting makes the result independent of the order in which the directories are read.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace test

}  // namespace korva
