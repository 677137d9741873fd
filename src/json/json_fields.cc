// Wording the name of a member at fault.
#include "json/json_fields.h"

#include <string>

#include "text/quote.h"

namespace tarnvik {

std::string JsonMemberName::Text() const {
  std::string text(naming_.prefix);
  switch (naming_.key) {
    case JsonMemberNaming::Key::kFieldKey:
      text += field_key_;
      break;
    case JsonMemberNaming::Key::kWrittenKey:
      text += written_key_;
      break;
    case JsonMemberNaming::Key::kQuotedWrittenKey:
      text += Quote(written_key_);
      break;
  }
  return text;
}

}  // namespace tarnvik
