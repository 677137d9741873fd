// The property shared by the targets that read JSON: a member whose key
// matches no field, holding any well-formed value, can be inserted into any
// object of an input without changing the outcome (the same result, or the
// same fault).
#ifndef TARNVIK_FUZZ_MEMBER_INSERTION_H_
#define TARNVIK_FUZZ_MEMBER_INSERTION_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "json/json_tree.h"
#include "support/error.h"

namespace tarnvik::fuzz {

// Values to insert: every kind, numbers beyond the double range, members
// that would be read if they stood elsewhere, and nesting deeper than a kept
// value may go.
inline constexpr std::size_t kDeepValueLevels = 600;

inline const std::vector<std::string>& InsertedValues() {
  static const std::vector<std::string> values = {
      "1e400",
      "-1e400",
      "1e309",
      "1.7976931348623159e308",
      R"({"name":1e400,"data":[-1e400],"ttl":"x","ip":5,"result":{}})",
      std::string(kDeepValueLevels, '[') + std::string(kDeepValueLevels, ']'),
      R"("text \" with \u00e9scapes")",
      "null",
      "[true,false,{}]",
      "-0.5e-3",
  };
  return values;
}

// Where a member may go: just after an object's "{".
struct InsertionPoint {
  std::size_t offset;
  std::size_t depth;  // levels open there, the object's own included
  bool empty;         // the object has no members
};

inline bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether a key token (quotes included) names "data" or "meta", whose values
// are kept whole: a member inserted there is data, not a skipped member.
inline bool NamesWholeValue(std::string_view token) {
  const std::expected<JsonValue, JsonSyntaxFault> key = ParseJson(token);
  if (!key || key->kind != JsonValue::Kind::kString) return false;
  static constexpr JsonShape::Member kNames[] = {{"data"}, {"meta"}};
  return JsonShape{kNames}.Find(key->string) != nullptr;
}

// Finds the objects of a text read as JSON, outside every "data" or "meta"
// member. Exact up to the first syntax fault, which is all the property
// needs: the reader reports the first fault, and nothing after it counts.
inline std::vector<InsertionPoint> FindObjects(std::string_view text) {
  struct Frame {
    bool is_object;
    bool whole;  // inside a value that is kept whole
    bool key_names_whole;  // the member being read names such a value
  };
  std::vector<InsertionPoint> points;
  std::vector<Frame> frames;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (i >= text.size()) break;
      std::size_t next = i + 1;
      while (next < text.size() && IsJsonSpace(text[next])) ++next;
      if (!frames.empty() && frames.back().is_object && next < text.size() && text[next] == ':') {
        frames.back().key_names_whole = NamesWholeValue(text.substr(start, i + 1 - start));
      }
    } else if (c == '{' || c == '[') {
      bool whole = false;
      if (!frames.empty()) {
        whole = frames.back().whole || (frames.back().is_object && frames.back().key_names_whole);
      }
      frames.push_back(Frame{c == '{', whole, false});
      if (c == '{' && !whole) {
        std::size_t next = i + 1;
        while (next < text.size() && IsJsonSpace(text[next])) ++next;
        points.push_back({i + 1, frames.size(), next < text.size() && text[next] == '}'});
      }
    } else if ((c == '}' || c == ']') && !frames.empty()) {
      frames.pop_back();
    }
  }
  return points;
}

// A reader's fault text with the digits of byte offsets, lines and columns
// blanked, since an inserted member moves what follows it.
inline std::string WithoutPositions(std::string_view message) {
  std::string out;
  for (std::size_t i = 0; i < message.size();) {
    out += message[i];
    ++i;
    const bool after_position = out.ends_with("byte ") || out.ends_with("line ") ||
                                out.ends_with("column ");
    if (!after_position || i >= message.size() || message[i] < '0' || message[i] > '9') {
      continue;
    }
    while (i < message.size() && message[i] >= '0' && message[i] <= '9') ++i;
    out += '#';
  }
  return out;
}

// Whether a fault is the input's syntax (the property speaks of well-formed
// input only).
inline bool IsSyntaxFault(std::string_view message) {
  return message.find("parse error at line") != std::string_view::npos ||
         message.find("byte-order mark") != std::string_view::npos ||
         message.starts_with("invalid character ") ||
         message == "unexpected end of JSON input";
}

// Checks the property on up to `kMaxPoints` objects of `input`, each with
// another of the values above. `read` gives a Result<T>, `same` compares
// two T.
template <class Read, class Same>
void CheckInsertedMembersChangeNothing(std::string_view input, Read read, Same same) {
  constexpr std::size_t kMaxPoints = 8;
  const auto original = read(input);
  if (!original && IsSyntaxFault(original.error().message())) return;
  const std::vector<InsertionPoint> points = FindObjects(input);
  const std::vector<std::string>& values = InsertedValues();
  const std::size_t step = points.size() / kMaxPoints + 1;
  for (std::size_t n = 0; n * step < points.size(); ++n) {
    const InsertionPoint& point = points[n * step];
    std::string value = values[(n + input.size()) % values.size()];
    if (point.depth + kDeepValueLevels > kMaxJsonDepth) value = "1e400";
    std::string member = R"("zz_no_field":)" + value + (point.empty ? "" : ",");
    std::string changed(input);
    changed.insert(point.offset, member);
    const auto again = read(changed);
    const std::string detail = std::string(input) + " -> " + changed;
    Require(again.has_value() == original.has_value(),
            "an inserted member of no field changes neither success nor failure",
            detail + " -> " + (again ? std::string("ok") : again.error().message()));
    if (original) {
      Require(same(*original, *again), "an inserted member of no field changes no result",
              detail);
    } else {
      Require(WithoutPositions(original.error().message()) ==
                  WithoutPositions(again.error().message()),
              "an inserted member of no field changes no fault",
              detail + " -> " + again.error().message() + " | " + original.error().message());
    }
  }
}

}  // namespace tarnvik::fuzz

#endif  // TARNVIK_FUZZ_MEMBER_INSERTION_H_
