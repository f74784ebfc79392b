#include "ident/uid.h"

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "ident/hexbytes.h"
#include "ident/hwid.h"
#include "ident/uid_testing.h"

namespace korva {

namespace {

const char kDefaultHostPart[] = "65535.65535.65535";
const unsigned kMaxCounter = 65535;
const useconds_t kNextSecondPoll = 10000;

char hostPart[sizeof kDefaultHostPart] = "65535.65535.65535";
char uidBuffer[129];
time_t lastSecond = 0;
unsigned counter = 0;
unsigned firstCounter = 1;
unsigned counterStep = 1;

time_t systemClock() { return time(nullptr); }
OidClock currentTime = systemClock;

// Moves lastSecond and counter on to the next UID's, waiting for a new
// second once this one's counter is used up.
void nextStamp() {
  for (;;) {
    time_t now = currentTime();
    if (now != lastSecond) {
      lastSecond = now;
      counter = firstCounter;
      break;
    }
    if (counter + counterStep <= kMaxCounter) {
      counter += counterStep;
      break;
    }
    do {
      usleep(kNextSecondPoll);
    } while (currentTime() == now);
  }
}

const char* newUid(const char* kindArc) {
  nextStamp();
  snprintf(uidBuffer, sizeof uidBuffer, "%s%s.%s.%u.%u", KORVA_UID_ROOT, kindArc, hostPart,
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
  return 0;
}

void oid_share_counter(unsigned slot, unsigned slots) {
  if (slots == 0 || slot >= slots || slots >= kMaxCounter) return;
  firstCounter = slot + 1;
  counterStep = slots;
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

void oid_reset_host_part_for_testing() { strcpy(hostPart, kDefaultHostPart); }

}  // namespace korva
