// Includes upwards, against the layering.
#include "high/high.h"
