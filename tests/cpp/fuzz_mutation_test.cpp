// Seeded mutations of small feeds through the whole validation, run with the
// other tests (and so under the sanitizers in their build): every call ends in
// a valid result envelope. fuzz/validate_fuzz searches the same property
// for longer.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "fuzz/envelope.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

using Files = std::map<std::string, std::string>;

// A small feed that already holds awkward input: markup in a stop name, spaces around values, a
// parent station, a removed service date and a polygon with a hole. The map keeps the files in
// name order, so an index picks the same file in each run.
Files base_feed() {
  return {
      {"agency.txt", "agency_id,agency_name,agency_url,agency_timezone\na,A,https://a.example,Europe/Istanbul\n"},
      {"stops.txt",
       "stop_id,stop_name,stop_lat,stop_lon,parent_station\ns1,S &amp; <b>T</b>,41.0,29.0,\ns2, S2 "
       ",41.1,29.1,s1\n"},
      {"routes.txt", "route_id,agency_id,route_short_name,route_type\nr,a,1,3\n"},
      {"trips.txt", "route_id,service_id,trip_id,shape_id\nr,c,t,sh\n"},
      {"stop_times.txt",
       "trip_id,arrival_time,departure_time,stop_id,stop_sequence\nt,08:00:00,08:00:00,s1,1\nt,08:10:00,"
       "08:10:00,s2,2\n"},
      {"calendar.txt",
       "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\nc,1,1,1,1,1,1,1,"
       "20240101,20241231\n"},
      {"calendar_dates.txt", "service_id,date,exception_type\nc,20240501,2\n"},
      {"shapes.txt", "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\nsh,41.0,29.0,1\nsh,41.1,29.1,2\n"},
      {"feed_info.txt", "feed_publisher_name,feed_publisher_url,feed_lang\nP,https://p.example,tr\n"},
      {"locations.geojson",
       R"({"type":"FeatureCollection","features":[{"type":"Feature","id":"z1","properties":{},"geometry":)"
       R"({"type":"Polygon","coordinates":[[[0,0],[0.01,0],[0.01,0.01],[0,0.01],[0,0]],)"
       R"([[0.002,0.002],[0.004,0.002],[0.004,0.004],[0.002,0.002]]]}}]})"},
  };
}

std::vector<std::uint8_t> zip(const Files& files) {
  std::vector<zip_test::StoredFile> entries;
  for (const auto& [name, data] : files) entries.push_back({name, data});
  return zip_test::stored_zip(entries);
}

// Bytes that mean something to some layer: CSV structure, line ends,
// markup, encodings, JSON.
const std::string TOKENS[] = {",",
                              "\"",
                              "\n",
                              "\r",
                              "\r\n",
                              std::string(1, '\0'),
                              "\xEF\xBB\xBF",
                              "\xFF",
                              "\xC3",
                              "&",
                              "&amp;",
                              "<b>",
                              "<!--",
                              " ",
                              "\t",
                              "stop_id",
                              "-1",
                              "1e309",
                              "99:99",
                              "[",
                              "]",
                              "{",
                              "}",
                              "null",
                              "\"x\":",
                              "0.0",
                              "20240230",
                              "\xE2\x80\xA8"};

void mutate_text(std::string& s, std::mt19937& rng) {
  const int ops = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < ops; ++i) {
    // May equal the size, which allows insertion at the end. The cases below must allow for that
    // value, and for an empty text.
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0:
        s.insert(at, TOKENS[rng() % std::size(TOKENS)]);
        break;
      case 1:
        // Erasing at the end is legal and removes nothing, and a count past the end is cut short.
        if (!s.empty()) s.erase(at, 1 + rng() % 8);
        break;
      case 2:
        // Here the end position has to be excluded, as there is no character to overwrite.
        if (at < s.size()) s[at] = static_cast<char>(rng());
        break;
      case 3: {  // repeat a line
        // Searching from the character before the position finds the start of its own line. In
        // "ab\ncd\n" with position 4, the break at 2 gives a start of 3 and the line "cd\n".
        const std::size_t begin = s.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
        const std::size_t end = s.find('\n', from);
        const std::string line = s.substr(from, end == std::string::npos ? std::string::npos : end - from + 1);
        // Counts down to zero inclusive, so the line is inserted one to three times.
        for (int k = static_cast<int>(rng() % 3); k >= 0; --k) s.insert(from, line);
        break;
      }
      case 4:
        s.resize(at);
        break;
      default:
        // Repeats just the first byte of a token, 1 to 300 times, so no token may be empty. The
        // byte order mark gives runs of a lone 0xEF, which is not valid UTF-8.
        s.insert(at, std::string(1 + rng() % 300, TOKENS[rng() % std::size(TOKENS)][0]));
        break;
    }
  }
}

TEST(FuzzMutation, EveryMutatedFeedEndsInAValidEnvelope) {
  // The fixed seed lets the same build repeat the same rounds, so a reported round number is
  // enough to find a failure again.
  std::mt19937 rng(20240601);
  const Files base = base_feed();
  const auto base_zip = zip(base);
  std::size_t ok = 0, fatal = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> bytes;
    // Three rounds in four change the text, 2250 of 3000, and the other 750 change the archive.
    if (round % 4 != 3) {
      // Text mutations inside a sound archive reach the parsers.
      Files files = base;
      const int touched = 1 + static_cast<int>(rng() % 3);
      for (int t = 0; t < touched; ++t) {
        auto it = files.begin();
        // The divisor cannot be zero: at most three of the ten files are dropped in a round. One
        // file may be picked more than once.
        std::advance(it, rng() % files.size());
        if (rng() % 16 == 0)
          files.erase(it);
        else
          mutate_text(it->second, rng);
      }
      // The data row has one cell fewer than the header, in a file name that the base feed does
      // not have.
      if (rng() % 8 == 0) files["extra_" + std::to_string(rng() % 3) + ".txt"] = "a,b\n1\n";
      bytes = zip(files);
    } else {
      // Byte mutations of the archive itself reach the ZIP reader.
      bytes = base_zip;
      const int flips = 1 + static_cast<int>(rng() % 6);
      for (int f = 0; f < flips; ++f) {
        // One time in three the byte lies in the last 200, where a ZIP archive keeps its directory
        // and end record. The minimum keeps the index from running below zero in a short archive.
        const std::size_t at =
            rng() % 3 == 0 ? bytes.size() - 1 - rng() % std::min<std::size_t>(bytes.size(), 200) : rng() % bytes.size();
        bytes[at] = static_cast<std::uint8_t>(rng());
      }
      // The new size is below the old one, so at least one byte goes, and a size of zero leaves
      // empty input.
      if (rng() % 5 == 0) bytes.resize(rng() % bytes.size());
    }
    const std::string out = quarvel_fuzz::validate_to_envelope(bytes);
    // Stops at the first bad envelope and prints only its first 300 characters, as a full result
    // can be long.
    ASSERT_TRUE(quarvel_fuzz::is_valid_envelope(out)) << "round " << round << ": " << out.substr(0, 300);
    (out.starts_with("{\"Ok\"") ? ok : fatal) += 1;
  }
  // Both outcomes are reached, so the mutations neither all break the
  // archive nor all leave it untouched.
  EXPECT_GT(ok, 1000u);
  // A valid envelope that does not begin with the Ok key is counted here.
  EXPECT_GT(fatal, 50u);
}

}  // namespace
