/*
 * Reads a file through the platform layer, handing it the path's display form for error texts.
 */
#include "support/file.h"

#include "support/platform.h"
#include "text/quote.h"

namespace tarnvik {

Result<std::string> ReadWholeFile(const std::string& path, std::size_t limit) {
  return platform::ReadFileAtMost(path, QuoteUnlessPlain(path), limit, platform::FileKind::kAny);
}

}  // namespace tarnvik
