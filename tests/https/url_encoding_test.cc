/*
 * Checks two escapers against tables of exact results: EncodeQuery, which sorts parameters by key
 * and joins them into a query string, and EscapePathSegment, which keeps an id inside one path
 * segment.
 */
#include "https/url_encoding.h"

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

TEST(EncodeQueryTest, SortsKeysAndEscapesLikeAFormQuery) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string want;
  };
  // A space becomes "+", and é becomes its two UTF-8 bytes, %C3%A9.
  const Case cases[] = {
      {{{"per_page", "50"}, {"page", "1"}}, "page=1&per_page=50"},
      {{{"per_page", "50"}, {"name", "a b&c=d/é"}, {"page", "2"}},
       "name=a+b%26c%3Dd%2F%C3%A9&page=2&per_page=50"},
      {{{"type", "AAAA"}, {"content", "2001:db8::1"}, {"page", "1"}},
       "content=2001%3Adb8%3A%3A1&page=1&type=AAAA"},
      {{{"name", "-_.~"}}, "name=-_.~"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeQuery(c.parameters), c.want);
}

TEST(EscapePathSegmentTest, ReservedCharactersCannotLeaveTheSegment) {
  struct Case {
    std::string id;
    std::string want;
  };
  // Here a space becomes %20, since "+" is literal in a path. "." and ".." are escaped whole
  // because they are dot segments, while "..." is an ordinary name.
  const Case cases[] = {
      {"023e105f4ecef8ad9ca31a8372d0c353", "023e105f4ecef8ad9ca31a8372d0c353"},
      {"", ""},
      {"../../user/tokens", "..%2F..%2Fuser%2Ftokens"},
      {"a?b#c%d e", "a%3Fb%23c%25d%20e"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"...", "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapePathSegment(c.id), c.want);
}

}  // namespace
}  // namespace tarnvik
