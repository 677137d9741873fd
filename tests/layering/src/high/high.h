// Uses the folder below it, which is allowed.
#include "low/low.h"
