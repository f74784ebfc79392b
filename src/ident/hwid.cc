/*
 * Collects text identifiers for the machine's hardware in a fixed table: network addresses as 12
 * hex digits, and shortened SHA-1 digests of IDE model files marked "-IDE". The first chhwad call
 * probes everything through buildList, and later calls only index the table. Every source goes
 * through appendIdentifier, which keeps entries unique and within the slots. The table, its count
 * and the built flag are process-wide and unguarded.
 */
#include "ident/hwid.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "ident/hexbytes.h"
#include "ident/hwid_testing.h"
#include "util/unique_fd.h"

namespace korva {

namespace {

const unsigned kMaxIdentifiers = 64;
const size_t kMaxIdentifierLength = 16;  // 12 hex digits + "-IDE"
const int kAddressBytes = 6;

// Fixed slots: no heap, and no order-of-construction issue at start-up.
char identifiers[kMaxIdentifiers][kMaxIdentifierLength + 1];
unsigned identifierCount = 0;
bool listBuilt = false;

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool isListed(const char* identifier) {
  for (unsigned i = 0; i < identifierCount; ++i) {
    if (strcmp(identifiers[i], identifier) == 0) return true;
  }
  return false;
}

// False when the identifier is already listed, the list is full, or the
// text does not fit a slot.
bool appendIdentifier(const char* identifier) {
  if (identifierCount >= kMaxIdentifiers || strlen(identifier) > kMaxIdentifierLength ||
      isListed(identifier)) {
    return false;
  }
  strcpy(identifiers[identifierCount++], identifier);
  return true;
}

// The probing order fixes the index each identifier gets from chhwad. Results are ignored on
// purpose of the loop: an absent interface or disk simply adds nothing. Entries already in the
// table keep their places, since the count is not reset here.
void buildList() {
  hwid_add_interface("eth0");
  hwid_add_interface("lan");
  // Meets eth0 and lan again if they exist, but their addresses are already listed and are refused
  // as duplicates.
  hwid_scan_interfaces();
  char path[64];
  for (char disk = 'a'; disk <= 'z'; ++disk) {
    snprintf(path, sizeof path, "/proc/ide/hd%c/model", disk);
    hwid_add_file_digest(path);
  }
  for (int controller = 0; controller <= 9; ++controller) {
    for (char disk = 'a'; disk <= 'z'; ++disk) {
      snprintf(path, sizeof path, "/proc/ide/ide%d/hd%c/model", controller, disk);
      hwid_add_file_digest(path);
    }
  }
  // Set even when nothing was found, so an empty list is not probed for again on every call.
  listBuilt = true;
}

// SHA-1 of everything readable from fd; false on a read or digest error.
bool digestFile(int fd, unsigned char (&digest)[EVP_MAX_MD_SIZE]) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) return false;
  unsigned char chunk[1024];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (EVP_DigestUpdate(ctx.get(), chunk, static_cast<size_t>(got)) != 1) return false;
  }
  return EVP_DigestFinal_ex(ctx.get(), digest, nullptr) == 1;
}

}  // namespace

const char* chhwad(unsigned index) {
  if (!listBuilt) buildList();
  // The pointer leads into the table itself, so the caller must not free it.
  return index < identifierCount ? identifiers[index] : nullptr;
}

int hwid_add_interface(const char* name) {
  // The socket carries no traffic; the ioctl just needs a socket descriptor to reach the network
  // layer.
  UniqueFd sock(socket(AF_INET, SOCK_DGRAM, 0));
  if (sock.get() < 0) return 1;
  struct ifreq request;
  memset(&request, 0, sizeof request);
  // A longer name cannot belong to an interface and would not fit the request.
  if (!name || strlen(name) >= sizeof request.ifr_name) return 2;
  strcpy(request.ifr_name, name);
  if (ioctl(sock.get(), SIOCGIFHWADDR, &request) != 0) return 2;

  // Zero-filled because bin2hex writes no terminator.
  char text[2 * kAddressBytes + 1] = {};
  bin2hex(reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data), kAddressBytes, text);
  // An all-zero address, such as the loopback interface reports, identifies no hardware.
  if (strcmp(text, "000000000000") == 0) return 3;
  return appendIdentifier(text) ? 0 : 4;
}

int hwid_scan_interfaces(void) {
  std::unique_ptr<FILE, FileCloser> devices(fopen("/proc/net/dev", "r"));
  if (!devices) return 1;
  char line[1024];
  while (fgets(line, sizeof line, devices.get())) {
    // The interface name is what stands before the colon: "  eth0: 1500" is cut to "  eth0", and
    // skipping the blanks leaves "eth0".
    char* colon = strchr(line, ':');
    if (!colon) continue;  // the two heading lines
    *colon = '\0';
    const char* name = line;
    while (*name == ' ' || *name == '\t') ++name;
    hwid_add_interface(name);
  }
  return 0;
}

int hwid_add_file_digest(const char* path) {
  if (!path) return 1;
  UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return 1;
  unsigned char digest[EVP_MAX_MD_SIZE];
  if (!digestFile(file.get(), digest)) return 1;
  // Room for 12 digits, the four characters of "-IDE" and a terminator, 17 bytes in all. The zero
  // fill ends the digits where strcat will look for the end.
  char text[2 * kAddressBytes + sizeof "-IDE"] = {};
  // Only the first 6 of the digest's 20 bytes are used, which keeps the text within the 16
  // characters of a slot.
  bin2hex(digest, kAddressBytes, text);
  strcat(text, "-IDE");
  return appendIdentifier(text) ? 0 : 1;
}

void hwid_replace_list_for_testing(const char* const* identifierList, unsigned count) {
  identifierCount = 0;
  for (unsigned i = 0; i < count; ++i) appendIdentifier(identifierList[i]);
  // Marks the list as built so that chhwad does not add the real hardware to the replacement.
  listBuilt = true;
}

void hwid_rebuild_list_for_testing() {
  // Resetting the count reuses the slots from the start, so pointers obtained earlier from chhwad
  // may show different text afterwards.
  identifierCount = 0;
  buildList();
}

}  // namespace korva
