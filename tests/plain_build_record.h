// Forwarding header: the plain record rules now stand beside the fast ones.
#pragma once

#include "listing/plain_line_rules.h"
