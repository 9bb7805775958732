/*
 * Measures how fast platform::json::parse reads one large GeoJSON-like text. The text is made from
 * a fixed seed on first use and kept for the whole process, so each iteration parses the same 64
 * MiB and building it falls outside the timed loop. The parsed value lives inside the loop body,
 * so freeing it is timed too.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/json/parse.hpp"

namespace {

// A deterministic GeoJSON-like document of about `bytes` bytes: features with
// string ids, property objects, escapes, integers and coordinate rings.
std::string make_document(std::size_t bytes) {
  std::string out = "{\"type\":\"FeatureCollection\",\"features\":[";
  std::uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  for (std::size_t f = 0; out.size() < bytes; ++f) {
    if (f) out += ',';
    out += "{\"type\":\"Feature\",\"id\":\"zone_" + std::to_string(f) +
           "\",\"properties\":{\"name\":\"B\\u00f6lge \\\"" + std::to_string(next() % 1000) +
           "\\\" \xc3\xa7"
           "evre\",\"rank\":" +
           std::to_string(next() % 100000) +
           ",\"active\":true,\"note\":null},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[";
    for (int p = 0; p < 24; ++p) {
      if (p) out += ',';
      out += '[' + std::to_string(139.0 + static_cast<double>(next() % 1000000) / 1e6) + ',' +
             std::to_string(35.0 + static_cast<double>(next() % 1000000) / 1e6) + ']';
    }
    out += "]]}}";
  }
  out += "]}";
  return out;
}

const std::string& document() {
  static const std::string doc = make_document(64u << 20);
  return doc;
}

void BM_ParseGeoJsonLike64MiB(benchmark::State& st) {
  const std::string& doc = document();
  for (auto _ : st) {
    auto v = platform::json::parse(doc);
    if (!v) st.SkipWithError(v.error().to_string().c_str());
    benchmark::DoNotOptimize(v);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * doc.size()));
  st.counters["MB/s"] = benchmark::Counter(static_cast<double>(doc.size()) / 1e6 * static_cast<double>(st.iterations()),
                                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseGeoJsonLike64MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
