#include "support/error.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

TEST(ErrorTest, ComposesWrappingAndCauseOutermostFirst) {
  struct Case {
    std::string name;
    Error error;
    std::vector<std::string> wraps;  // applied in order, innermost first
    std::string want;
  };
  const Case cases[] = {
      {"cause alone", Error("no such file"), {}, "no such file"},
      {"wrapped cause", Error("bad"), {"middle", "outer"}, "outer: middle: bad"},
      {"wrapped text with colons", Error("GET https://h/p: timed out"),
       {"HTTP request failed", "cannot list"},
       "cannot list: HTTP request failed: GET https://h/p: timed out"},
  };
  for (const Case& c : cases) {
    Error error = c.error;
    for (const std::string& outer : c.wraps) error = error.Wrap(outer);
    EXPECT_EQ(error.message(), c.want) << c.name;
  }
}

TEST(ErrorTest, WrapLeavesTheOriginal) {
  const Error inner("cut short");
  const Error outer = inner.Wrap("outer");
  EXPECT_EQ(outer.message(), "outer: cut short");
  EXPECT_EQ(inner.message(), "cut short");
}

}  // namespace
}  // namespace tarnvik
