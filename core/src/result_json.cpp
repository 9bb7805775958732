/*
 * Turns a ValidationResult or a FatalError into JSON text, wrapped in an "Ok" or "Fatal" envelope.
 * The small writers at the top append to a sink and are combined into one writer for each part of
 * the result. The serial path writes straight into the caller's string. The pool path collects a
 * Plan, measures the runs of long arrays, gives each part an offset and fills one buffer in
 * parallel. A run is written twice, first to Measure and then to Place, so its writer must give
 * the same bytes both times. Notices come before reports so that the caller can be told early that
 * they are no longer needed.
 */
#include "core/src/result_json.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/src/internal_fault.hpp"
#include "platform/number_format.hpp"

namespace gtfs_core::result_json {
namespace {

// The writers of notices and report items write to any text sink with
// push_back and append: the result's std::string, and for a result written
// on the worker pool a sink that only counts and one that fills its place in
// the final text.
template <class Out>
void write_string(Out& out, std::string_view s);

// Counts the bytes a writer would write.
struct Measure {
  std::size_t size = 0;
  void push_back(char) { ++size; }
  void append(const char*, std::size_t n) { size += n; }
  void append(const char* s) { size += std::strlen(s); }
};

// Writes into a place measured before; anything past its end is dropped and
// marked, so a sizing fault cannot run over the next place.
struct Place {
  // Next byte to write; `end` is one past the last byte of this place.
  char* at;
  char* end;
  bool overrun = false;
  void push_back(char c) {
    if (at == end) {
      overrun = true;
      return;
    }
    *at++ = c;
  }
  void append(const char* s, std::size_t n) {
    // Compares against the room left, so no pointer past the buffer is formed. A text that does
    // not fit is dropped whole; a shorter one after it may still be written, but `overrun` stays
    // set.
    if (static_cast<std::size_t>(end - at) < n) {
      overrun = true;
      return;
    }
    std::memcpy(at, s, n);
    at += n;
  }
  void append(const char* s) { append(s, std::strlen(s)); }
};

// Writes ,"key": (no comma before the first member of an object).
template <class Out>
struct Obj {
  // The braces follow the object's lifetime. A nested Obj must be destroyed before the parent's
  // next key is written, or that key would land inside the nested object; this is why callers open
  // extra scopes.
  Out& out;
  bool first = true;
  explicit Obj(Out& o) : out(o) { out.push_back('{'); }
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;
  ~Obj() { out.push_back('}'); }
  Out& key(std::string_view k) {
    // This overload is for keys that come from data or a variable, so the key is escaped like any
    // other string.
    if (!first) out.push_back(',');
    first = false;
    write_string(out, k);
    out.push_back(':');
    return out;
  }
  // A key written as a literal here: a plain name with nothing to escape,
  // copied as it is (a result may hold twenty keys for each of a million
  // notices).
  template <std::size_t N>
  Out& key(const char (&k)[N]) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    // N counts the literal's terminating zero: "id" has N = 3 and two bytes are copied.
    out.append(k, N - 1);
    out.append("\":", 2);
    return out;
  }
};

template <class Out>
void write_uint(Out& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room. to_chars
  // adds no terminating zero, hence the explicit length below.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

template <class Out>
void write_bool(Out& out, bool v) {
  out.append(v ? "true" : "false");
}

// Keeps the key present with null for an empty optional; a set but empty string becomes "".
template <class Out>
void write_opt_string(Out& out, const std::optional<std::string>& s) {
  if (s)
    write_string(out, *s);
  else
    out.append("null");
}

// Writes only the brackets and commas. `each` receives just the element and writes to the sink it
// captured, which has to be the same one as `out`. An empty vector gives [].
template <class Out, class T, class F>
void write_array(Out& out, const std::vector<T>& items, F&& each) {
  out.push_back('[');
  bool first = true;
  for (const T& item : items) {
    if (!first) out.push_back(',');
    first = false;
    each(item);
  }
  out.push_back(']');
}

template <class Out>
void write_notice_to(Out& out, const notice::Notice& n);

// A result written on the worker pool: its text in order as parts, each
// either text written in order or a run of a long array's elements (the
// notices, the report items), measured first and written into its place in
// the final text side by side with the others.
struct Plan {
  struct Part {
    std::string text;
    // For a run this comes from Measure; for a text part it is filled in once the whole plan is
    // known.
    std::size_t size = 0;
    // An empty function marks the part as plain text.
    std::function<void(Place&)> write;  // for a run of elements
  };
  std::vector<Part> parts;
  std::size_t notices_end = 0;  // parts before this one hold everything through the notices
};

// Elements of one run: enough that the pool's overhead vanishes, few enough
// that the runs spread over it.
constexpr std::size_t RUN_ITEMS = 4096;

// `each(out, item)` writes one element to any sink. Without a plan, or for a
// short array, the array is written in order into `out`.
template <class T, class Each>
void write_long_array(std::string& out, Plan* plan, const std::vector<T>& items, Each each) {
  // Exactly 4096 elements are still written in order; 4097 make two runs.
  if (plan == nullptr || items.size() <= RUN_ITEMS) {
    write_array(out, items, [&](const T& item) { each(out, item); });
    return;
  }
  out.push_back('[');
  // The text so far, ending in the opening bracket, becomes a part of its own so that it stands
  // before the runs.
  plan->parts.push_back({std::move(out), 0, {}});
  // A moved-from string has unspecified contents, so it is replaced. Callers hold references to
  // this same object, and what they write next collects here as the following text part.
  out = std::string();
  // Rounds up: 10000 elements give 14095 / 4096 = 3 runs, covering 0 to 4095, 4096 to 8191 and
  // 8192 to 9999.
  const std::size_t runs = (items.size() + RUN_ITEMS - 1) / RUN_ITEMS;
  const std::size_t base = plan->parts.size();
  // Resized before the loop so that the vector does not move while pool threads write to their own
  // elements of it.
  plan->parts.resize(base + runs);
  // This closure is kept in Part::write and outlives the function. It refers to `items`, so the
  // vector must stay alive and unchanged until the run has been filled; `each` is copied.
  const auto run = [&items, each](std::size_t r, auto& sink) {
    const std::size_t from = r * RUN_ITEMS, to = std::min(items.size(), from + RUN_ITEMS);
    for (std::size_t i = from; i < to; ++i) {
      // Tests the index in the whole array, not in the run: every run but the first starts with a
      // comma, and the pieces join without further punctuation.
      if (i > 0) sink.push_back(',');
      each(sink, items[i]);
    }
  };
  tbb::parallel_for(std::size_t{0}, runs, [&](std::size_t r) {
    Measure m;
    run(r, m);
    plan->parts[base + r].size = m.size;
    // Replays the same elements into the final place, whose length is the size just measured.
    plan->parts[base + r].write = [run, r](Place& place) { run(r, place); };
  });
  // Goes into the fresh text, which becomes a later part and so follows the runs.
  out.push_back(']');
}

void write_string_array(std::string& out, const std::vector<std::string>& items) {
  write_array(out, items, [&](const std::string& s) { write_string(out, s); });
}

template <class Out>
void write_string_array(Out& out, std::span<const std::string_view> items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_string(out, items[i]);
  }
  out.push_back(']');
}

// Writes a map as an object in the map's own order. As in write_array, `each` writes the value to
// a sink it captured, right after the key.
template <class Out, class M, class F>
void write_map(Out& out, const M& m, F&& each) {
  Obj o(out);
  for (const auto& [k, v] : m) {
    o.key(k);
    each(v);
  }
}

void write_coord(std::string& out, const std::pair<double, double>& c) {
  out.push_back('[');
  write_double(out, c.first);
  out.push_back(',');
  write_double(out, c.second);
  out.push_back(']');
}

void write_partial(std::string& out, const result::PartialReport& p) {
  Obj o(out);
  write_string_array(o.key("root_structural_errors"), p.root_structural_errors);
  write_string_array(o.key("unavailable_files"), p.unavailable_files);
  write_string_array(o.key("skipped_stages"), p.skipped_stages);
  // Left out when empty, while the three lists above are written even as [].
  if (!p.skipped_checks.empty()) write_string_array(o.key("skipped_checks"), p.skipped_checks);
}

template <class Out>
void write_report_item(Out& out, const notice::ReportItem& item) {
  Obj o(out);
  write_string(o.key("notice_id"), item.notice_id);
  write_string(o.key("report_id"), enums::report_id_name(item.report_id));
  write_string(o.key("display_label"), item.display_label);
  write_bool(o.key("is_primary"), item.is_primary);
}

void write_items(std::string& out, const reports::ItemsReport& r, Plan* plan) {
  Obj o(out);
  write_long_array(o.key("items"), plan, r.items,
                   [](auto& sink, const notice::ReportItem& i) { write_report_item(sink, i); });
}

void write_r9_item(std::string& out, const reports::R9Item& item) {
  Obj o(out);
  write_string(o.key("rule_id"), item.rule_id);
  // The lambda writes to `out`, which is the very sink that key() returned.
  write_array(o.key("labels"), item.labels, [&](enums::R9Label l) { write_string(out, enums::r9_label_name(l)); });
  write_double(o.key("priority_score"), item.priority_score);
  write_double(o.key("score_delta"), item.score_delta);
  write_double(o.key("pub_score_delta"), item.pub_score_delta);
  write_uint(o.key("affected_instance_count"), item.affected_instance_count);
  write_uint(o.key("realized_dependent_count"), item.realized_dependent_count);
  write_uint(o.key("base_effort"), item.base_effort);
  write_double(o.key("fix_effort"), item.fix_effort);
  write_string_array(o.key("notice_ids"), item.notice_ids);
}

void write_reports(std::string& out, const reports::ReportSet& r, Plan* plan) {
  Obj o(out);
  {
    // The surrounding scope ends r1 and writes its closing brace before the "r2" key follows.
    Obj r1(o.key("r1"));
    write_bool(r1.key("publishable"), r.r1.publishable);
    write_bool(r1.key("coverage_complete"), r.r1.coverage_complete);
    write_string_array(r1.key("blocker_notice_ids"), r.r1.blocker_notice_ids);
  }
  write_items(o.key("r2"), r.r2, plan);
  write_items(o.key("r3"), r.r3, plan);
  write_items(o.key("r4"), r.r4, plan);
  {
    Obj r5(o.key("r5"));
    write_double(r5.key("score"), r.r5.score);
    write_double(r5.key("pub_score"), r.r5.pub_score);
    write_double(r5.key("spec_score"), r.r5.spec_score);
    write_double(r5.key("interop_score"), r.r5.interop_score);
    write_double(r5.key("quality_score"), r.r5.quality_score);
    write_double(r5.key("analytics_score"), r.r5.analytics_score);
  }
  write_items(o.key("r7"), r.r7, plan);
  write_items(o.key("r8"), r.r8, plan);
  {
    Obj r9(o.key("r9"));
    // Not split into runs: this list is written in order into the current text whatever its
    // length.
    write_array(r9.key("items"), r.r9.items, [&](const reports::R9Item& i) { write_r9_item(out, i); });
  }
}

void write_opt_uint(std::string& out, const std::optional<std::uint32_t>& v) {
  if (v)
    write_uint(out, *v);
  else
    out.append("null");
}

void write_metrics(std::string& out, const metrics::FeedMetrics& m) {
  Obj o(out);
  write_uint(o.key("stop_count"), m.stop_count);
  write_uint(o.key("route_count"), m.route_count);
  write_uint(o.key("trip_count"), m.trip_count);
  write_uint(o.key("shape_count"), m.shape_count);
  write_uint(o.key("active_service_days"), m.active_service_days);
  write_double(o.key("avg_daily_trips"), m.avg_daily_trips);
  write_opt_uint(o.key("feed_start_date"), m.feed_start_date);
  write_opt_uint(o.key("feed_end_date"), m.feed_end_date);
  write_opt_uint(o.key("service_start_date"), m.service_start_date);
  write_opt_uint(o.key("service_end_date"), m.service_end_date);
  write_uint(o.key("spec_notice_count"), m.spec_notice_count);
  write_uint(o.key("interop_notice_count"), m.interop_notice_count);
  write_uint(o.key("quality_notice_count"), m.quality_notice_count);
  write_uint(o.key("analytics_notice_count"), m.analytics_notice_count);
  write_double(o.key("overall_score"), m.overall_score);
  write_bool(o.key("coverage_complete"), m.coverage_complete);
  write_array(o.key("file_stats"), m.file_stats, [&](const metrics::FileInfo& f) {
    Obj fo(out);
    write_string(fo.key("name"), f.name);
    write_uint(fo.key("rows"), f.rows);
    write_uint(fo.key("bytes"), f.bytes);
  });
  write_bool(o.key("is_gtfs_jp"), m.is_gtfs_jp);
  write_opt_string(o.key("gtfs_jp_profile"), m.gtfs_jp_profile);
}

void write_name_index(std::string& out, const result::NameIndex& n) {
  // These helpers write one map value each into `out`, after write_map has written its key.
  const auto str = [&](const std::string& s) { write_string(out, s); };
  const auto strs = [&](const std::vector<std::string>& v) { write_string_array(out, v); };
  const auto coord = [&](const result::NameIndex::Coord& c) { write_coord(out, c); };
  Obj o(out);
  write_map(o.key("stops"), n.stops, str);
  write_map(o.key("routes"), n.routes, str);
  write_map(o.key("trips"), n.trips, str);
  write_map(o.key("trip_routes"), n.trip_routes, str);
  write_map(o.key("trip_directions"), n.trip_directions, str);
  write_map(o.key("stop_coords"), n.stop_coords, coord);
  write_map(o.key("trip_first_dep"), n.trip_first_dep, str);
  // Each value is a list of pairs, and each pair a two-element array: a shape "A" with one pair
  // gives "A":[["x","y"]].
  write_map(o.key("shape_routes"), n.shape_routes, [&](const std::vector<std::pair<std::string, std::string>>& v) {
    write_array(out, v, [&](const std::pair<std::string, std::string>& p) {
      out.push_back('[');
      write_string(out, p.first);
      out.push_back(',');
      write_string(out, p.second);
      out.push_back(']');
    });
  });
  write_map(o.key("shape_coords"), n.shape_coords,
            [&](const std::vector<result::NameIndex::Coord>& v) { write_array(out, v, coord); });
  write_map(o.key("trip_shapes"), n.trip_shapes, str);
  write_map(o.key("trip_stops"), n.trip_stops, strs);
  write_map(o.key("shape_trips"), n.shape_trips, str);
  write_map(o.key("route_shapes"), n.route_shapes, strs);
  write_bool(o.key("map_data_deferred"), n.map_data_deferred);
}

void write_feed_summary(std::string& out, const feed_summary::FeedSummary& s) {
  Obj o(out);
  write_uint(o.key("agency_count"), s.agency_count);
  // An empty optional drops the key altogether, unlike write_opt_string, which writes null.
  const auto opt = [&](Obj<std::string>& obj, std::string_view key, const std::optional<std::string>& v) {
    if (v) write_string(obj.key(key), *v);
  };
  // No agencies means no "agencies" key rather than an empty array; agency_count is written
  // regardless.
  if (!s.agencies.empty()) {
    write_array(o.key("agencies"), s.agencies, [&](const feed_summary::AgencySummary& a) {
      Obj ao(out);
      opt(ao, "agency_id", a.agency_id);
      write_string(ao.key("agency_name"), a.agency_name);
      opt(ao, "agency_url", a.agency_url);
      opt(ao, "agency_timezone", a.agency_timezone);
      opt(ao, "agency_lang", a.agency_lang);
      opt(ao, "agency_phone", a.agency_phone);
      opt(ao, "agency_email", a.agency_email);
      opt(ao, "agency_fare_url", a.agency_fare_url);
    });
  }
  if (s.feed_info) {
    const feed_summary::FeedInfoSummary& f = *s.feed_info;
    Obj fo(o.key("feed_info"));
    opt(fo, "feed_publisher_name", f.feed_publisher_name);
    opt(fo, "feed_publisher_url", f.feed_publisher_url);
    opt(fo, "feed_lang", f.feed_lang);
    opt(fo, "feed_version", f.feed_version);
    opt(fo, "feed_contact_email", f.feed_contact_email);
    opt(fo, "feed_contact_url", f.feed_contact_url);
  }
}

}  // namespace

namespace {

// Copies through memcpy because the address need not be aligned. Eight bytes must be readable at
// `p`, which the caller's bounds check ensures.
std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Whether any byte of `w` is below 0x20, a quote or a backslash.
bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGH = 0x8080808080808080ULL;
  // Non-zero exactly when some byte of `v` is zero. A borrow can also mark a byte above the true
  // one, so the result tells whether there is a match, not where.
  const auto zero_byte = [&](std::uint64_t v) { return (v - ONES) & ~v & HIGH; };
  // Subtracting 0x20 from a byte sets its top bit if the byte was smaller: 0x1F becomes 0xFF, 0x20
  // becomes 0. Bytes of 0x80 and above could keep a top bit too, as 0xE3 becomes 0xC3, and `~w`
  // masks those out.
  const std::uint64_t control = (w - 0x20 * ONES) & ~w & HIGH;
  // The XOR turns a byte equal to the quote or backslash into zero, which reduces both searches to
  // the zero test.
  return (control | zero_byte(w ^ ('"' * ONES)) | zero_byte(w ^ ('\\' * ONES))) != 0;
}

// Writes `s` in quotes, copying stretches that need no escape in one append. For a"b the quote at
// index 1 flushes a, writes the escaped quote and sets `run` to 2; the final append adds b. Bytes
// of 0x80 and above are copied unchanged.
template <class Out>
void write_string(Out& out, std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Eight bytes at a time while none of them needs escaping: the result
    // of a large feed is hundreds of megabytes of such text.
    while (i + 8 <= s.size() && !needs_escape(load8(s.data() + i))) i += 8;
    // The skip can land exactly on the end of the text, where reading s[i] would be out of range.
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    // An ordinary byte stays in the pending run and is copied with it later.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    // The next run starts after the escaped byte, which is written by the switch instead.
    run = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append("\\u00");
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

// Serves the string, Measure and Place sinks alike. What it writes may depend on the notice alone,
// since a difference between measuring and filling makes the pool path throw.
template <class Out>
void write_notice_to(Out& out, const notice::Notice& n) {
  Obj o(out);
  write_string(o.key("id"), n.id);
  write_string(o.key("rule_id"), n.rule_id);
  write_string(o.key("severity"), enums::severity_name(n.severity));
  write_string(o.key("rule_class"), enums::rule_class_name(n.rule_class));
  write_string(o.key("entity_type"), enums::entity_type_name(n.entity_type));
  write_opt_string(o.key("entity_id"), n.entity_id);
  write_opt_string(o.key("scope_key"), n.scope_key);
  write_opt_string(o.key("file"), n.file);
  if (n.line)
    write_uint(o.key("line"), *n.line);
  else
    o.key("line").append("null");
  write_opt_string(o.key("field"), n.field);
  write_opt_string(o.key("observed_value"), n.observed_value);
  write_opt_string(o.key("expected_value"), n.expected_value);
  // A missing map is written as null, a present but empty one as {}.
  if (n.details)
    write_map(o.key("details"), *n.details, [&](const std::string& v) { write_string(out, v); });
  else
    o.key("details").append("null");
  write_string(o.key("title"), n.title);
  write_string(o.key("message"), n.message);
  write_string(o.key("remediation"), n.remediation);
  write_string_array(o.key("blocks"), n.blocks);
  write_uint(o.key("base_effort"), n.base_effort);
  // The one member here whose key is left out when it has no value.
  if (n.service_id) write_string(o.key("service_id"), *n.service_id);
}

}  // namespace

// The explicit template argument matters: a plain call would prefer this non-template overload and
// recurse without end.
void write_string(std::string& out, std::string_view s) { write_string<std::string>(out, s); }

void write_double(std::string& out, double v) { platform::number_format::append_json(out, v); }

void write_notice(std::string& out, const notice::Notice& n) { write_notice_to(out, n); }

// The agency lists are parallel, matched by position in agency_ids, which sets the number of
// entries. Where another list is shorter, the entry gets an empty name, a count of 0 or an empty
// index array.
void write_agency_breakdown(std::string& out, const agency::AgencyBreakdown& b) {
  Obj o(out);
  write_bool(o.key("complete"), b.complete);
  o.key("agencies").push_back('[');
  for (std::size_t i = 0; i < b.agency_ids.size(); ++i) {
    if (i) out.push_back(',');
    Obj a(out);
    write_string(a.key("agency_id"), b.agency_ids[i]);
    write_string(a.key("agency_name"), i < b.agency_names.size() ? std::string_view(b.agency_names[i]) : "");
    write_uint(a.key("trip_count"), i < b.trip_counts.size() ? b.trip_counts[i] : 0);
    a.key("notice_indices").push_back('[');
    if (i < b.notice_positions.size()) {
      bool first = true;
      for (std::uint32_t p : b.notice_positions[i]) {
        if (!first) out.push_back(',');
        first = false;
        write_uint(out, p);
      }
    }
    out.push_back(']');
  }
  out.push_back(']');
  // Stays open to the end of the function. Being declared after `o` it is destroyed first, so the
  // inner brace is written before the outer one.
  Obj rules(o.key("rules"));
  for (const auto& [rule_id, counts] : b.rules) {
    // The figures written for a rule are derived here, at write time, from its stored counts and
    // the whole breakdown.
    agency::RuleJson r = agency::regroup_rule(counts, b);
    Obj ro(rules.key(rule_id));
    write_uint(ro.key("finding_count"), r.finding_count);
    write_uint(ro.key("affected_entity_count"), r.affected_entity_count);
    write_uint(ro.key("displayed_sample_count"), r.displayed_sample_count);
    ro.key("agency_sets").push_back('[');
    bool first = true;
    for (const auto& [set, sums] : r.agency_sets) {
      if (!first) out.push_back(',');
      first = false;
      Obj so(out);
      so.key("agency_ids").push_back('[');
      for (std::size_t k = 0; k < set.size(); ++k) {
        // `set` holds positions in agency_ids, not ids; a position past the end is written as an
        // empty string.
        if (k) out.push_back(',');
        write_string(out, set[k] < b.agency_ids.size() ? std::string_view(b.agency_ids[set[k]]) : "");
      }
      out.push_back(']');
      write_uint(so.key("affected_entity_count"), sums.first);
      write_uint(so.key("trim_fallback_count"), sums.second);
    }
    out.push_back(']');
    write_map(ro.key("unattributed"), r.unattributed, [&](std::uint64_t v) { write_uint(out, v); });
    write_uint(ro.key("unsupported"), r.unsupported);
    write_uint(ro.key("not_applicable"), r.not_applicable);
  }
}

namespace {

// Writes the members in their fixed order. Nothing after the notices array reads r.notices again,
// so on the serial path the callback may release them.
void write_result(std::string& out, Plan* plan, const result::ValidationResult& r,
                  const std::function<void()>& notices_written) {
  Obj o(out);
  write_string(o.key("validation_status"), r.validation_status ? "PARTIAL" : "COMPLETE");
  if (r.partial) write_partial(o.key("partial"), *r.partial);
  write_long_array(o.key("notices"), plan, r.notices,
                   [](auto& sink, const notice::Notice& n) { write_notice_to(sink, n); });
  // With a plan, long notices are only measured so far, so the callback has to wait and the
  // boundary is recorded instead. A short array was written as text straight away: no part exists
  // yet, and notices_end is 0.
  if (plan == nullptr)
    notices_written();
  else
    plan->notices_end = plan->parts.size();
  write_reports(o.key("reports"), r.reports, plan);
  write_metrics(o.key("metrics"), r.metrics);
  write_name_index(o.key("name_index"), r.name_index);
  write_map(o.key("capped_totals"), r.capped_totals, [&](std::uint32_t v) { write_uint(out, v); });
  write_agency_breakdown(o.key("agency_breakdown"), r.agency_breakdown);
  write_feed_summary(o.key("feed_summary"), r.feed_summary);
}

}  // namespace

void write_validation_result(std::string& out, const result::ValidationResult& r) {
  write_validation_result(out, r, [] {});
}

// Appends to whatever `out` already holds. The callback runs in the middle of the writing, when
// the notices are in the text but the reports are not.
void write_validation_result(std::string& out, const result::ValidationResult& r,
                             const std::function<void()>& notices_written) {
  write_result(out, nullptr, r, notices_written);
}

namespace {

// Keys, quotes and punctuation of one notice and of one report item, and the
// room held for everything outside the notices and reports.
constexpr std::size_t NOTICE_FRAME = 330;
constexpr std::size_t ITEM_FRAME = 80;
constexpr std::size_t R9_ITEM_FRAME = 260;
constexpr std::size_t OTHER_PARTS = 1 << 20;

// An empty optional counts 4, the length of null.
std::size_t opt_size(const std::optional<std::string>& s) { return s ? s->size() : 4; }

std::size_t items_size(const reports::ItemsReport& r) {
  std::size_t n = 0;
  for (const auto& i : r.items) n += ITEM_FRAME + i.notice_id.size() + i.display_label.size();
  return n;
}

}  // namespace

// An estimate, not an upper bound: escapes are not counted, and everything outside notices and
// reports shares one fixed allowance. A result with neither gives 1048576 + 65536 = 1114112 bytes.
std::size_t ok_envelope_size_hint(const result::ValidationResult& r) {
  std::size_t n = OTHER_PARTS;
  for (const notice::Notice& x : r.notices) {
    n += NOTICE_FRAME + x.id.size() + x.rule_id.size() + opt_size(x.entity_id) + opt_size(x.scope_key) +
         opt_size(x.file) + opt_size(x.field) + opt_size(x.observed_value) + opt_size(x.expected_value) +
         std::string_view(x.title).size() + x.message.size() + std::string_view(x.remediation).size() +
         opt_size(x.service_id);
    // The 6 covers four quotes, a colon and a comma around each key and value.
    if (x.details)
      for (const auto& [k, v] : *x.details) n += k.size() + v.size() + 6;
    // Two quotes and a comma for each id.
    for (const auto& b : x.blocks) n += std::string_view(b).size() + 3;
  }
  const reports::ReportSet& rep = r.reports;
  for (const auto& id : rep.r1.blocker_notice_ids) n += id.size() + 3;
  n += items_size(rep.r2) + items_size(rep.r3) + items_size(rep.r4) + items_size(rep.r7) + items_size(rep.r8);
  for (const auto& i : rep.r9.items) {
    n += R9_ITEM_FRAME + i.rule_id.size() + 24 * i.labels.size();
    for (const auto& id : i.notice_ids) n += id.size() + 3;
  }
  // Escapes are rare; a little over the plain sizes keeps most texts in one piece.
  return n + n / 16;
}

void write_ok_envelope(std::string& out, const result::ValidationResult& r) {
  write_ok_envelope(out, r, [] {});
}

// The callback is passed down and runs while the envelope is still incomplete, so it must not
// treat `out` as finished text.
void write_ok_envelope(std::string& out, const result::ValidationResult& r,
                       const std::function<void()>& notices_written) {
  Obj o(out);
  write_validation_result(o.key("Ok"), r, notices_written);
}

// Works in three steps: build the plan, turn part sizes into offsets, fill the text on the pool.
// The notices must stay unchanged until the callback runs, and the rest of the result until the
// function returns.
std::string write_ok_envelope_on_pool(const result::ValidationResult& r, const std::function<void()>& notices_written) {
  Plan plan;
  {
    std::string out;
    {
      // The inner scope makes the destructor write the last brace before `out` is moved into the
      // final part. The callback given to write_result is not called when there is a plan.
      Obj o(out);
      write_result(o.key("Ok"), &plan, r, [] {});
    }
    plan.parts.push_back({std::move(out), 0, {}});
  }
  // at[i] is where part i starts and at.back() the total: sizes 5, 7 and 3 give 0, 5, 12, 15.
  // Neighbouring places therefore touch but do not overlap.
  std::vector<std::size_t> at(plan.parts.size() + 1, 0);
  for (std::size_t i = 0; i < plan.parts.size(); ++i) {
    Plan::Part& part = plan.parts[i];
    // Text parts get their size here; runs were measured when the plan was built.
    if (!part.write) part.size = part.text.size();
    at[i + 1] = at[i] + part.size;
  }
  std::string text;
  // Atomic because several pool threads may set it.
  std::atomic<bool> overrun = false;
  // The pool fills the text, each part in its place: fresh memory costs most
  // where it is first touched, and there it is touched side by side. The
  // notices' parts come first, so that they can go before the rest of the
  // text takes its memory.
  text.resize_and_overwrite(at.back(), [&](char* buf, std::size_t) {
    const auto fill = [&](std::size_t i) {
      Plan::Part& part = plan.parts[i];
      Place place{buf + at[i], buf + at[i + 1]};
      if (part.write) {
        part.write(place);
      } else {
        place.append(part.text.data(), part.text.size());
        // Swapping with an empty string gives the part's memory back now instead of when the plan
        // is destroyed.
        std::string().swap(part.text);
      }
      // Catches both a part that ran over and one that stopped short. The unfilled bytes are still
      // uninitialised, so they are set to spaces before they become part of the string.
      if (place.overrun || place.at != place.end) {
        std::memset(place.at, ' ', static_cast<std::size_t>(place.end - place.at));
        overrun = true;
      }
    };
    // Returns only when these parts are filled, since their runs read the notices that the
    // callback may release.
    tbb::parallel_for(std::size_t{0}, plan.notices_end, fill);
    // The rest is written by the pool while this thread lets the notices go.
    tbb::task_group rest;
    // Captures by reference, so the buffer, the plan and `fill` have to outlive the task; the wait
    // below ensures that.
    rest.run([&] { tbb::parallel_for(plan.notices_end, plan.parts.size(), fill); });
    // Runs on the calling thread while the pool may still be reading the reports, so it may
    // release the notices but must leave the reports alone.
    notices_written();
    rest.wait();
    return at.back();
  });
  // Thrown here and not inside the fill, because the operation given to resize_and_overwrite must
  // not throw.
  if (overrun) throw InternalFault("result_json: a part of the result did not fill its measured place");
  return text;
}

// `f` is declared after `o` and destroyed before it, which closes the braces in the right order.
// "params" is left out when there are none.
void write_fatal_envelope(std::string& out, const result::FatalError& e) {
  Obj o(out);
  Obj f(o.key("Fatal"));
  write_string(f.key("code"), enums::fatal_code_name(e.code));
  write_string(f.key("message"), e.message);
  if (!e.params.empty()) write_map(f.key("params"), e.params, [&](const std::string& v) { write_string(out, v); });
}

}  // namespace gtfs_core::result_json
