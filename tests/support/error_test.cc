/*
 * Checks how an Error builds its message and what survives wrapping. The text reads from the
 * outermost wrap inwards, then the operation and subject where they were given, then the cause.
 * Wrap returns a new value, so kind, where and payload must travel with it, and the wrapped error
 * must stay as it was.
 */
#include "support/error.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

struct Position {
  int at = 0;
};

TEST(ErrorTest, ComposesWrappingWhereAndCauseOutermostFirst) {
  struct Case {
    std::string name;
    Error error;
    std::vector<std::string> wraps;  // applied in order, innermost first
    std::string want;
  };
  const Error located(Error::Kind::kNoResponse, {"GET", "https://h/p"}, "timed out");
  const Case cases[] = {
      {"cause alone", Error("no such file"), {}, "no such file"},
      {"where and cause", located, {}, "GET https://h/p: timed out"},
      {"wrapped cause", Error("bad"), {"middle", "outer"}, "outer: middle: bad"},
      {"wrapped where", located, {"HTTP request failed", "cannot list"},
       "cannot list: HTTP request failed: GET https://h/p: timed out"},
  };
  for (const Case& c : cases) {
    Error error = c.error;
    // Each pass puts its text in front of what is there: "bad" becomes "middle: bad", then "outer:
    // middle: bad".
    for (const std::string& outer : c.wraps) error = error.Wrap(outer);
    EXPECT_EQ(error.message(), c.want) << c.name;
    EXPECT_EQ(error.cause(), c.error.cause()) << c.name;
  }
}

TEST(ErrorTest, WrapKeepsKindWherePayloadAndLeavesTheOriginal) {
  const Error inner = Error(Error::Kind::kBodyUnread, {"PATCH", "https://h/r"}, "cut short")
                          .WithPayload(Position{7});
  const Error outer = inner.Wrap("outer");
  EXPECT_EQ(outer.kind(), Error::Kind::kBodyUnread);
  ASSERT_TRUE(outer.where());
  EXPECT_EQ(outer.where()->operation, "PATCH");
  EXPECT_EQ(outer.where()->subject, "https://h/r");
  ASSERT_NE(outer.payload<Position>(), nullptr);
  EXPECT_EQ(outer.payload<Position>()->at, 7);
  // The payload is looked up by its exact type: asking for int gives null even though Position
  // holds just an int.
  EXPECT_EQ(outer.payload<int>(), nullptr);
  EXPECT_EQ(inner.message(), "PATCH https://h/r: cut short");

  const Error plain("plain");
  EXPECT_EQ(plain.kind(), Error::Kind::kOther);
  EXPECT_FALSE(plain.where());
  EXPECT_EQ(plain.payload<Position>(), nullptr);
}

}  // namespace
}  // namespace tarnvik
