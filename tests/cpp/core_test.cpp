/*
 * Unit tests for small building blocks that the validation relies on: a string type with inline
 * storage, the records of partial runs and fatal errors, whitespace counts, file availability and
 * notice numbering. Each test stands alone and builds its own objects. The notice tests depend on
 * a counter that the caller owns and passes from call to call, so the order of their calls decides
 * the ids.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/src/internal_fault.hpp"
#include "core/src/result.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "pipeline/src/support/recovery.hpp"
#include "pipeline/src/whitespace_suppression.hpp"
#include "platform/small_str.hpp"

using platform::SmallStr;

TEST(SmallStr, InlineAndHeapRoundTrip) {
  // 21, 22 and 23 surround the inline limit: 22 characters still fit in the object, 23 do not. The
  // cycling letters below make a shifted or cut copy visible.
  for (std::size_t len : {0u, 1u, 21u, 22u, 23u, 100u}) {
    std::string s(len, 'x');
    for (std::size_t i = 0; i < len; ++i) s[i] = static_cast<char>('a' + i % 26);
    SmallStr a(s);
    EXPECT_EQ(a.view(), s);
    EXPECT_EQ(a.is_inline(), len <= 22);
    SmallStr b = a;
    SmallStr c = std::move(a);
    EXPECT_EQ(b, c);
    EXPECT_EQ(c.view(), s);
    // A moved-from string has to read as empty at every length, also when it was stored inline.
    EXPECT_TRUE(a.empty());
    b = c;
    EXPECT_EQ(b.view(), s);
  }
  EXPECT_LT(SmallStr("abc"), SmallStr("abd"));
  EXPECT_TRUE(SmallStr(std::string_view()).empty());
}

TEST(SmallStr, SharedCopiesAcrossThreads) {
  // 1000 characters are past the inline limit, so the threads copy and destroy the heap form,
  // 80,000 times in all, while big itself stays alive.
  SmallStr big(std::string(1000, 'q'));
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        SmallStr c = big;
        ASSERT_EQ(c.size(), 1000u);
      }
    });
  // Joining comes first because the threads hold big by reference, and destroying a thread that is
  // still joinable ends the program.
  for (auto& t : ts) t.join();
  EXPECT_EQ(big.view(), std::string(1000, 'q'));
}

TEST(PartialReport, ListsKeepFirstOrderWithoutDuplicates) {
  gtfs_core::PartialReport r;
  EXPECT_FALSE(r.has_entry());
  // Duplicates are dropped within one call here and across calls in the next, and the first
  // position of a name is kept.
  r.extend_skipped_checks({"a", "b", "a"});
  r.extend_skipped_checks({"b", "c"});
  EXPECT_EQ(r.skipped_checks, (std::vector<std::string>{"a", "b", "c"}));
  r.mark_unavailable("stops.txt");
  r.mark_unavailable("trips.txt");
  r.mark_unavailable("stops.txt");
  EXPECT_EQ(r.unavailable_files, (std::vector<std::string>{"stops.txt", "trips.txt"}));
  EXPECT_TRUE(r.has_entry());
}

TEST(FatalError, VariantAndParamsReplace) {
  // The variant is stored in params under the key "variant", so a second variant call, or a param
  // call with that key, replaces it. Numbers are stored as text.
  auto e = gtfs_core::FatalError(gtfs_core::enums::FatalCode::ZipUnreadable, "m")
               .variant("a")
               .variant("b")
               .param("index", std::uint64_t{7});
  EXPECT_EQ(e.params.at("variant"), "b");
  EXPECT_EQ(e.params.at("index"), "7");
  e = std::move(e).param("variant", "c");
  EXPECT_EQ(e.params.at("variant"), "c");
}

TEST(WhitespaceSuppressions, RecordAndMerge) {
  gtfs_pipeline::whitespace_suppression::WhitespaceSuppressions t;
  // A count of zero must not create an entry, or empty() would turn false here.
  t.record_n("fare_attributes.txt", "FAR_005", 0);
  EXPECT_TRUE(t.empty());
  t.record_n("stops.txt", "STP_009", 1);
  t.record_n("trips.txt", "TRP_002", 4);
  gtfs_pipeline::whitespace_suppression::WhitespaceSuppressions o;
  o.record_n("stops.txt", "STP_009", 1);
  o.record_n("stops.txt", "STP_009", 1);
  // Merging adds to counts already there: 1 + 2 = 3 for STP_009. Keys that the other table lacks
  // keep their value.
  t.merge(std::move(o));
  t.merge({});
  EXPECT_EQ(t.counts.at("stops.txt").at("STP_009"), 3u);
  EXPECT_EQ(t.counts.at("trips.txt").at("TRP_002"), 4u);
}

TEST(FileAvailability, PresentRules) {
  using gtfs_pipeline::recovery::FileAvailability;
  using gtfs_pipeline::recovery::present;
  // A null pointer means that availability is not tracked and counts as present, while an empty
  // set makes every name absent. Names are matched with case.
  EXPECT_TRUE(present(nullptr, "stops.txt"));
  FileAvailability empty;
  EXPECT_FALSE(present(&empty, "stops.txt"));
  FileAvailability a{{"stops.txt"}};
  EXPECT_TRUE(present(&a, "stops.txt"));
  EXPECT_FALSE(present(&a, "Stops.txt"));
  gtfs_pipeline::FilesContext ctx{{"stops.txt"}, &a};
  // The name in the context's own list makes the file unusable, even though the set behind the
  // pointer contains it.
  EXPECT_FALSE(ctx.usable("stops.txt"));
}

TEST(NoticeFactory, IdCounterAndUnknownRule) {
  std::uint32_t counter = 0;
  auto n = gtfs_pipeline::notice_factory::build("K1", "k1", counter,
                                                {.rule_id = "ARC_001",
                                                 .entity_type = gtfs_core::EntityType::Feed,
                                                 .entity_id = std::string(),
                                                 .message = "msg",
                                                 .remediation = "fix"});
  EXPECT_EQ(n.id, "k1/ARC_001#1");
  EXPECT_EQ(counter, 1u);
  EXPECT_EQ(n.entity_id, std::optional<std::string>(""));
  EXPECT_EQ(n.severity, gtfs_core::Severity::CRITICAL);
  EXPECT_FALSE(n.details.has_value());
  try {
    gtfs_pipeline::notice_factory::build(
        "K2", "k2", counter,
        {.rule_id = "XYZ_999", .entity_type = gtfs_core::EntityType::Feed, .message = "m", .remediation = "r"});
    FAIL();
  } catch (const gtfs_core::InternalFault& f) {
    EXPECT_STREQ(f.what(), "K2: bilinmeyen rule_id XYZ_999");
  }
  // The failed build has used up a number as well, so the counter moves on before the exception
  // leaves.
  EXPECT_EQ(counter, 2u);
}

// Lists numbered from 1 on counters of their own, joined in order: each
// list's ids go on from the counts of the lists before it, whether a list
// counted notices it no longer holds or holds thousands, and whether the
// lists are joined side by side (many notices) or in turn (a few).
TEST(NoticeFactory, AppendAllNumberedNumbersOnAsOnePass) {
  const auto list_of = [](std::size_t n) {
    std::vector<gtfs_core::notice::Notice> l(n);
    for (std::size_t i = 0; i < n; ++i) l[i].id = "k4/RTE_001#" + std::to_string(i + 1);
    return l;
  };
  std::vector<gtfs_core::notice::Notice> out = list_of(2), a = list_of(5000), b, c = list_of(5), d = list_of(1);
  std::uint32_t counter = 2;
  std::vector<gtfs_core::notice::Notice>* const lists[] = {&a, &b, &c, &d};
  // Ids shift by the counts, not by the list sizes. With 2 notices before them, a gets 3 to 5002,
  // b uses up 5003 to 5006 without holding any, c gets 5007 to 5011 and uses up to 5013, and d
  // gets 5014.
  const std::uint32_t counted[] = {5000, 4, 7, 1};  // b and c counted notices they dropped
  gtfs_pipeline::notice_factory::append_all_numbered(out, counter, lists, counted);
  EXPECT_EQ(counter, 2u + 5000 + 4 + 7 + 1);
  std::vector<std::string> want = {"k4/RTE_001#1", "k4/RTE_001#2"};
  for (int i = 1; i <= 5000; ++i) want.push_back("k4/RTE_001#" + std::to_string(2 + i));
  for (int i = 1; i <= 5; ++i) want.push_back("k4/RTE_001#" + std::to_string(5006 + i));
  want.push_back("k4/RTE_001#5014");
  ASSERT_EQ(out.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(out[i].id, want[i]) << i;
  EXPECT_TRUE(a.empty() && c.empty() && d.empty());
  // One short list on its own numbers the same way.
  std::vector<gtfs_core::notice::Notice> e = list_of(2);
  gtfs_pipeline::notice_factory::append_numbered(out, counter, e, 2);
  EXPECT_EQ(out.back().id, "k4/RTE_001#5016");
  EXPECT_EQ(counter, 5016u);
}
