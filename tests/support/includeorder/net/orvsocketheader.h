// A net header that reaches the socket calls itself instead of through
// platform/: the include order check must refuse this tree.
#pragma once

#include <netinet/in.h>
