// How two spellings of a DNS name are compared where the provider may have
// written a name its own way.
#ifndef TARNVIK_RECORDS_RECORD_NAME_H_
#define TARNVIK_RECORDS_RECORD_NAME_H_

#include <string_view>

namespace tarnvik {

// Whether `a` and `b` name the same DNS name: equal but for ASCII letter case
// and one trailing dot on either ("Home.example.com." and "home.example.com"
// do; "home.example.com.." and "home.example.com" do not). DNS names are
// compared without regard to ASCII case, and a trailing dot only marks a
// name as complete. Other bytes, non-ASCII letters included, must match.
bool SameRecordName(std::string_view a, std::string_view b);

}  // namespace tarnvik

#endif  // TARNVIK_RECORDS_RECORD_NAME_H_
