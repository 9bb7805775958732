/*
 * Checks the built-in table of time zone names: exact lookup, the order and links of the table
 * itself, and its agreement with the tzdata installed on the machine. An entry with an empty
 * target stands for itself, another one is an alias of its target. The comparison with the machine
 * is skipped unless both have the same version.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/tz/tz.hpp"

namespace {

TEST(TzNames, LookupIsExactAndCaseSensitive) {
  const struct {
    const char* name;
    bool known;
    const char* target;
  } cases[] = {
      {"Europe/Istanbul", true, ""},
      {"Asia/Tokyo", true, ""},
      {"America/Argentina/Buenos_Aires", true, ""},
      {"Etc/GMT+5", true, ""},
      {"UTC", true, "Etc/UTC"},
      {"Japan", true, "Asia/Tokyo"},
      {"Asia/Istanbul", true, "Europe/Istanbul"},
      {"europe/istanbul", false, ""},
      {"asia/tokyo", false, ""},
      {" Europe/Istanbul", false, ""},
      {"Europe/Istanbul ", false, ""},
      {"Europe/", false, ""},
      {"Europe", false, ""},
      {"", false, ""},
      {"Mars/Olympus_Mons", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto z = platform::tz::find(c.name);
    EXPECT_EQ(z.has_value(), c.known);
    EXPECT_EQ(platform::tz::is_known(c.name), c.known);
    if (z) {
      // An alias comes back under the name asked for: Japan stays Japan and only its target says
      // Asia/Tokyo.
      EXPECT_EQ(z->name, c.name);
      EXPECT_EQ(z->target, c.target);
    }
  }
}

TEST(TzNames, TableIsSortedUniqueAndLinksResolve) {
  const auto all = platform::tz::names();
  ASSERT_FALSE(all.empty());
  // Strictly less proves the order and rules out duplicates at once.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].name, all[i].name) << all[i].name;
  for (const auto& z : all) {
    if (!z.target.empty()) {
      EXPECT_TRUE(platform::tz::is_known(z.target)) << z.name << " -> " << z.target;
    }
  }
}

// The committed table matches the tzdata of this machine when its version is
// the one the table was made from (otherwise tools/gen_tz.py wants a re-run).
TEST(TzNames, MatchesInstalledTzdataOfTheSameVersion) {
  std::ifstream in("/usr/share/zoneinfo/tzdata.zi");
  if (!in) GTEST_SKIP() << "no /usr/share/zoneinfo/tzdata.zi";
  std::set<std::string> names;
  std::string version;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind, a, b;
    // Zone lines read "Z name ..." and link lines "L target name", so the name is the second field
    // in one and the third in the other. Fields that a line lacks stay empty.
    fields >> kind >> a >> b;
    if (kind == "#" && a == "version") version = b;
    if (kind == "Z") names.insert(a);
    if (kind == "L") names.insert(b);
  }
  if (version != platform::tz::tzdata_version()) GTEST_SKIP() << "installed tzdata is " << version;
  std::set<std::string> table;
  for (const auto& z : platform::tz::names()) table.insert(std::string(z.name));
  EXPECT_EQ(table, names);
}

}  // namespace
