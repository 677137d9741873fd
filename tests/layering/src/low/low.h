// Uses only its own folder and a header from outside src/.
#include <nlohmann/json.hpp>

#include "low/other.h"
