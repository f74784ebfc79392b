#include "front/sender.h"

int korva_send_main(int, char**) { return 0; }
