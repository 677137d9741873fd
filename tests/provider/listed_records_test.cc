#include "provider/listed_records.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

ZoneRecord Full(std::string id, std::string type, std::string name) {
  return ZoneRecord{.id = std::move(id),
                    .type = std::move(type),
                    .name = std::move(name),
                    .content = "198.51.100.7",
                    .proxied = true,
                    .ttl = 60};
}

// Every page's records come back in order, each with its id, name and type
// alone, texts of every length (none included) kept apart.
TEST(ListedRecordsTest, GivesBackTheIdNameAndTypeOfEveryRecordInOrder) {
  ListedRecords listed;
  ASSERT_TRUE(listed.Append({Full("r1", "A", "a.example.com"), ZoneRecord{}}));
  ASSERT_TRUE(listed.Append({}));
  ASSERT_TRUE(listed.Append({Full("r3", "AAAA", ""), Full("", "TXT", "c")}));
  EXPECT_EQ(std::move(listed).Take(),
            (std::vector<ZoneRecord>{{.id = "r1", .type = "A", .name = "a.example.com"},
                                     {},
                                     {.id = "r3", .type = "AAAA", .name = ""},
                                     {.id = "", .type = "TXT", .name = "c"}}));
}

// A page that would pass a bound is refused whole, and what was kept before
// it stays as it was.
TEST(ListedRecordsTest, RefusesAPageThatWouldPassABoundAndKeepsNothingOfIt) {
  struct Case {
    const char* name;
    std::vector<ZoneRecord> second_page;
    std::string want_error;  // empty when the page fits
  };
  // Bounds of 3 records and 12 bytes; the first page keeps 2 records, 8 bytes.
  const std::vector<Case> cases = {
      {"up to both bounds", {{.id = "r3", .type = "A", .name = "c"}}, ""},
      {"one record too many", {{.id = "r3"}, {.id = "r4"}}, "cannot list more than 3 records"},
      {"one byte too many", {{.id = "r3", .type = "A", .name = "cd"}},
       "cannot list more than 12 bytes of record ids, names and types"},
  };
  for (const Case& c : cases) {
    ListedRecords listed(3, 12);
    ASSERT_TRUE(listed.Append({{.id = "r1", .type = "A", .name = "a"},
                               {.id = "r2", .type = "A", .name = "b"}}));
    const Result<void> appended = listed.Append(c.second_page);
    std::vector<std::string> want_ids = {"r1", "r2"};
    if (c.want_error.empty()) {
      EXPECT_TRUE(appended) << c.name << ": " << appended.error().message();
      want_ids.push_back("r3");
    } else {
      ASSERT_FALSE(appended) << c.name;
      EXPECT_EQ(appended.error().message(), c.want_error) << c.name;
    }
    std::vector<std::string> ids;
    for (const ZoneRecord& record : std::move(listed).Take()) ids.push_back(record.id);
    EXPECT_EQ(ids, want_ids) << c.name;
  }
}

}  // namespace
}  // namespace tarnvik
