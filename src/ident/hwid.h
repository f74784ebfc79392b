// The machine's hardware identifier list: network interface addresses and
// digests of disk model files, from which the UID generator takes the host
// part. Process-wide, not thread-safe.
#pragma once

namespace korva {

extern "C" {

// Entry `index` of the list, or null when there is none (index 64 or more,
// or fewer entries). The first call builds the list once per process from
// "eth0", "lan", every interface in /proc/net/dev and the IDE model files
// under /proc/ide; unreadable sources are skipped. Entries are 12 lowercase
// hexadecimal digits (an interface's hardware address) or 12 digits followed
// by "-IDE" (a file digest). The returned text lives until the process exits.
const char* chhwad(unsigned index);

// Appends the hardware address of interface `name` (at most 15 characters).
// Returns 0 added; 1 no socket; 2 no hardware address (also for a name that
// is too long); 3 all-zero address (loopback); 4 already listed or list full.
int hwid_add_interface(const char* name);

// Calls hwid_add_interface for every interface named in /proc/net/dev.
// Returns 0 scanned; 1 "/proc/net/dev" cannot be opened.
int hwid_scan_interfaces(void);

// Appends the first 6 bytes of the SHA-1 digest of the file's content as
// 12 lowercase hexadecimal digits followed by "-IDE".
// Returns 0 added; 1 file cannot be opened or read, digest already listed,
// or list full.
int hwid_add_file_digest(const char* path);

}  // extern "C"

}  // namespace korva
