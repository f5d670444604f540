// Forwarding header: the line rules are shared with pbdump from listing/.
#pragma once

#include "listing/blank_scan.h"
