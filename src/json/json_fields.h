// Objects of a fixed form, read and written through one table of their
// fields: each field gives its member's key, how the member's value is
// decoded into the target and written from it, and what the reader keeps of
// the value. The table also yields the JsonShape the reader is given, so the
// member names are listed once.
#ifndef TARNVIK_JSON_JSON_FIELDS_H_
#define TARNVIK_JSON_JSON_FIELDS_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "json/json_tree.h"
#include "json/json_writer.h"
#include "support/error.h"
#include "text/ascii.h"

namespace tarnvik {

// How a fault names a member of an object: `prefix`, then a key, which is
// the field's own key, the key as the document spelled it, or that quoted
// by Quote. The owner of the texts words them; this only puts them together.
// A written key is plain even bare: it names a field, so it is the field's
// key but for the case of its ASCII letters.
struct JsonMemberNaming {
  enum class Key { kFieldKey, kWrittenKey, kQuotedWrittenKey };

  std::string_view prefix;
  Key key = Key::kFieldKey;
};

// The name of the member being decoded, put into words only when a fault
// needs it, so that decoding what is right builds no text.
class JsonMemberName {
 public:
  JsonMemberName(const JsonMemberNaming& naming, std::string_view field_key,
                 std::string_view written_key)
      : naming_(naming), field_key_(field_key), written_key_(written_key) {}

  // Returns the name as the naming words it, e.g. "errors[1].code" or
  // `key "TTL"`.
  std::string Text() const;

 private:
  const JsonMemberNaming& naming_;
  std::string_view field_key_;
  std::string_view written_key_;
};

// One member an object of a fixed form may hold.
template <class Target>
struct JsonField {
  // The member's key, matched without regard to ASCII case; written as it
  // stands, so it must need no escape.
  std::string_view key;
  // Decodes the member's value into `target`, moving out of `value` what it
  // keeps. Fails with the whole fault text, naming the member by `name`.
  Result<void> (*decode)(JsonValue& value, const JsonMemberName& name, Target& target);
  // What the reader keeps of the value: by default no member of an object,
  // which suits a value read as a text, a number or a boolean; nullptr keeps
  // the value whole.
  const JsonShape* shape = &kKeepNoMembers;
  // Writes the member under `key`, or nothing when its value is one that is
  // left out; nullptr for a field that is only read.
  void (*encode)(std::string_view key, const Target& target, JsonObjectWriter& object) = nullptr;
};

// Returns whether no two keys of `fields` are equal without regard to ASCII
// case, so that any spelling of a key names one field at most. Checked at
// compile time beside each table.
template <class Target, std::size_t kCount>
constexpr bool HasDistinctKeys(const JsonField<Target> (&fields)[kCount]) {
  for (std::size_t i = 0; i < kCount; ++i) {
    for (std::size_t j = i + 1; j < kCount; ++j) {
      if (EqualIgnoringAsciiCase(fields[i].key, fields[j].key)) return false;
    }
  }
  return true;
}

// Returns the members of the JsonShape that keeps exactly the fields of a
// table, each under its field's shape, for a `constexpr JsonShape`.
template <class Target, std::size_t kCount>
constexpr std::array<JsonShape::Member, kCount> JsonShapeMembers(
    const JsonField<Target> (&fields)[kCount]) {
  std::array<JsonShape::Member, kCount> members{};
  for (std::size_t i = 0; i < kCount; ++i) members[i] = {fields[i].key, fields[i].shape};
  return members;
}

// Returns the field of the table `kFields` that `key` names: the one whose
// key equals it without regard to ASCII case; nullptr when it names none.
// The table is a template argument so that the compiler sees its keys and
// compares against them as constants.
template <const auto& kFields>
auto FindJsonField(std::string_view key) -> decltype(&kFields[0]) {
  // Keys usually come spelled as the table spells them: a plain comparison
  // finds those, and with distinct keys it finds the same field.
  for (const auto& field : kFields) {
    if (field.key == key) return &field;
  }
  for (const auto& field : kFields) {
    if (EqualIgnoringAsciiCase(field.key, key)) return &field;
  }
  return nullptr;
}

// Decodes every member of `object`, a JSON object, that names a field of the
// table `kFields`, in document order, so that the last of the members naming
// one field wins; skips every other member whatever it holds. Fails with the
// first fault as the field's decoder worded it, the member named by `naming`.
template <const auto& kFields, class Target>
[[nodiscard]] Result<void> DecodeJsonFields(JsonValue& object, const JsonMemberNaming& naming,
                                            Target& target) {
  for (JsonMember& member : object.members) {
    const JsonField<Target>* field = FindJsonField<kFields>(member.key);
    if (field == nullptr) continue;
    Result<void> decoded = field->decode(member.value, {naming, field->key, member.key}, target);
    if (!decoded) return decoded;
  }
  return {};
}

// Writes `target` as one compact JSON object onto `out`: every field of the
// table `kFields` that has an encoder, in the order of the table. Never fails.
template <const auto& kFields, class Target>
void EncodeJsonFields(const Target& target, std::string& out) {
  JsonObjectWriter object(out);
  for (const JsonField<Target>& field : kFields) {
    if (field.encode != nullptr) field.encode(field.key, target, object);
  }
  object.Close();
}

}  // namespace tarnvik

#endif  // TARNVIK_JSON_JSON_FIELDS_H_
