#include "ident/uid.h"

#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include "ident/hexbytes.h"
#include "ident/hwid.h"
#include "ident/uid_testing.h"

namespace korva {

namespace {

const char kDefaultHostPart[] = "65535.65535.65535";
const unsigned kMaxCounter = 65535;
const useconds_t kNextSecondPoll = 10000;

// Below 2^53, so that the process part needs at most 16 digits.
constexpr unsigned long long kProcessPartRange = 1ull << 53;

char hostPart[sizeof kDefaultHostPart] = "65535.65535.65535";
unsigned long long hostNumber = 0xffffffffffffull;  // the host part as one 48-bit number
char uidBuffer[129];
unsigned long long processPart = 0;  // 0: not drawn yet
time_t lastSecond = 0;
unsigned counter = 0;

time_t systemClock() { return time(nullptr); }
OidClock currentTime = systemClock;

// Moves lastSecond and counter on to the next UID's, waiting for a new
// second once this one's counter is used up.
void nextStamp() {
  for (;;) {
    time_t now = currentTime();
    if (now != lastSecond) {
      lastSecond = now;
      counter = 1;
      break;
    }
    if (counter < kMaxCounter) {
      ++counter;
      break;
    }
    do {
      usleep(kNextSecondPoll);
    } while (currentTime() == now);
  }
}

// Mixes the bits of x (the finaliser of splitmix64), so that host, process
// and time spread over the whole process part when no random number is had.
unsigned long long mixBits(unsigned long long x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Tells this process's UIDs from those of every other process, on this host
// and elsewhere, that makes UIDs in the same second: a random number from
// the operating system, drawn once. Two processes with the same host part,
// second and counter would otherwise make the same UID and one image would
// silently replace another. Without a random source, host, process id and
// start time are mixed instead.
unsigned long long currentProcessPart() {
  // A child made by fork() starts with a copy of this process's part; it
  // draws its own, or parent and child would make the same UIDs.
  [[maybe_unused]] static const bool childrenDrawTheirOwn =
      pthread_atfork(nullptr, nullptr, [] { processPart = 0; }) == 0;
  while (processPart == 0) {
    unsigned long long drawn = 0;
    if (getrandom(&drawn, sizeof drawn, 0) != static_cast<ssize_t>(sizeof drawn)) {
      drawn = mixBits(hostNumber ^ (static_cast<unsigned long long>(getpid()) << 48) ^
                      mixBits(static_cast<unsigned long long>(time(nullptr))));
    }
    processPart = drawn % kProcessPartRange;
  }
  return processPart;
}

// Root and kind arc, then the process part (at most 16 digits), the seconds
// (10) and the counter (5): at most 41 characters after the root.
const char* newUid(const char* kindArc) {
  nextStamp();
  snprintf(uidBuffer, sizeof uidBuffer, "%s%s.%llu.%u.%u", KORVA_UID_ROOT, kindArc, currentProcessPart(),
           static_cast<unsigned>(lastSecond), counter);
  return uidBuffer;
}

// Local time of `when`; false when it has none that fits four year digits.
bool localTime(time_t when, struct tm* local) {
  return localtime_r(&when, local) && local->tm_year + 1900 >= 0 && local->tm_year + 1900 <= 9999;
}

}  // namespace

const char* oid_get_root(void) { return KORVA_UID_ROOT; }

int oid_init(void) {
  const char* identifier = chhwad(0);
  unsigned char address[32] = {};
  if (identifier) strncpy(reinterpret_cast<char*>(address), identifier, sizeof address - 1);
  if (!identifier || hex2bin(address, 6) != 0) {
    fputs("AIEE - cannot init oid.\n", stderr);
    return 1;
  }
  snprintf(hostPart, sizeof hostPart, "%u.%u.%u", address[0] * 256u + address[1],
           address[2] * 256u + address[3], address[4] * 256u + address[5]);
  hostNumber = 0;
  for (int i = 0; i < 6; ++i) hostNumber = hostNumber << 8 | address[i];
  return 0;
}

const char* oid_get_new_study_id(void) { return newUid(".2.1.1"); }
const char* oid_get_new_series_id(void) { return newUid(".2.1.2"); }
const char* oid_get_new_instance_id(void) { return newUid(".2.1.3"); }

const char* oid_get_dicom_date(time_t when) {
  static char date[9];
  struct tm local;
  if (!localTime(when, &local) || snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900,
                                            local.tm_mon + 1, local.tm_mday) != 8) {
    date[0] = '\0';
  }
  return date;
}

const char* oid_get_dicom_time(time_t when) {
  static char timeOfDay[7];
  struct tm local;
  if (!localTime(when, &local) || snprintf(timeOfDay, sizeof timeOfDay, "%02d%02d%02d", local.tm_hour,
                                            local.tm_min, local.tm_sec) != 6) {
    timeOfDay[0] = '\0';
  }
  return timeOfDay;
}

void oid_set_clock_for_testing(OidClock clock) { currentTime = clock ? clock : systemClock; }

void oid_reset_host_part_for_testing() {
  strcpy(hostPart, kDefaultHostPart);
  hostNumber = 0xffffffffffffull;
}

const char* oid_host_part_for_testing() { return hostPart; }

void oid_redraw_process_part_for_testing() {
  processPart = 0;
  lastSecond = 0;
  counter = 0;
}

}  // namespace korva
