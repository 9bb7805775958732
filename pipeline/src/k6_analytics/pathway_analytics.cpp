#include "pipeline/src/k6_analytics/pathway_analytics.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "pipeline/src/notice_factory.hpp"
#include "platform/number_format.hpp"
#include "platform/unicode.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;
using gtfs_core::notice::Notice;
using k2::stops::StopRecord;

namespace {

constexpr double ACCESSIBLE_SLOPE = 0.08;
constexpr double ACCESSIBLE_WIDTH_M = 0.9;
constexpr double MAX_WALK_SPEED = 3.0;
constexpr std::uint32_t NO_NODE = 0xFFFFFFFFu;

bool is_platform(const StopRecord& s) { return !s.location_type || *s.location_type == 0 || *s.location_type == 4; }

bool is_accessible(const k2::pathways::PathwayRecord& p) {
  const bool slope_ok = !p.max_slope || std::abs(*p.max_slope) <= ACCESSIBLE_SLOPE;
  const bool width_ok = !p.min_width || *p.min_width >= ACCESSIBLE_WIDTH_M;
  return slope_ok && width_ok;
}

// The pathway graph with its stop ids numbered, so that the per-station
// searches mark plain arrays instead of filling hash sets. The edges of node
// v are edge[begin[v] .. begin[v + 1]), (target, accessible) in graph order.
struct Graph {
  absl::flat_hash_map<std::string_view, std::uint32_t> number;  // every key and every edge target
  std::vector<char> is_key;
  std::vector<std::uint32_t> begin;
  std::vector<std::pair<std::uint32_t, bool>> edge;

  std::uint32_t size() const { return static_cast<std::uint32_t>(is_key.size()); }
  std::span<const std::pair<std::uint32_t, bool>> out(std::uint32_t v) const {
    return {edge.data() + begin[v], begin[v + 1] - begin[v]};
  }
  std::uint32_t find(std::string_view id) const {
    const auto it = number.find(id);
    return it == number.end() ? NO_NODE : it->second;
  }
  bool is_node(std::string_view id) const {
    const std::uint32_t n = find(id);
    return n != NO_NODE && is_key[n];
  }
};

// The keys are numbered in the map's order and the targets that are no key
// after them; the targets are looked up side by side.
Graph number_graph(const k5_derived::DerivedData& derived, const std::vector<char>& accessible) {
  using Out = std::vector<std::pair<std::string, std::uint32_t>>;
  std::vector<std::pair<std::string_view, const Out*>> keys;
  keys.reserve(derived.pathway_graph.size());
  for (const auto& [from, out] : derived.pathway_graph) keys.emplace_back(from, &out);
  Graph g;
  g.number.reserve(keys.size());
  for (std::uint32_t k = 0; k < keys.size(); ++k) g.number.emplace(keys[k].first, k);
  g.begin.assign(keys.size() + 1, 0);
  for (std::size_t k = 0; k < keys.size(); ++k)
    g.begin[k + 1] = g.begin[k] + static_cast<std::uint32_t>(keys[k].second->size());
  // Targets that are no key until numbered below: NO_NODE.
  g.edge.resize(g.begin.back());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, keys.size(), 1024), [&](const auto& range) {
    for (std::size_t k = range.begin(); k != range.end(); ++k) {
      std::uint32_t at = g.begin[k];
      for (const auto& [to, index] : *keys[k].second)
        g.edge[at++] = {g.find(to), index < accessible.size() && accessible[index] != 0};
    }
  });
  std::uint32_t n = static_cast<std::uint32_t>(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    std::uint32_t at = g.begin[k];
    for (const auto& [to, index] : *keys[k].second) {
      auto& target = g.edge[at++].first;
      if (target != NO_NODE) continue;
      const auto [it, fresh] = g.number.try_emplace(to, n);
      if (fresh) ++n;
      target = it->second;
    }
  }
  g.is_key.assign(n, 0);
  std::fill(g.is_key.begin(), g.is_key.begin() + static_cast<std::ptrdiff_t>(keys.size()), 1);
  g.begin.resize(n + 1, g.begin.back());
  return g;
}

// The graph's strongly connected components and the edges between them,
// over all pathways or over the accessible ones only. A search from the
// entrances visits a component exactly when it visits every stop of it, so
// searching the components gives the walk's answers, and a station network
// where every way can be walked back is one component to pass through
// instead of all its stops.
struct Condensed {
  std::vector<std::uint32_t> component;  // per node
  std::vector<std::uint32_t> begin;      // per component, into `next`, plus the end
  std::vector<std::uint32_t> next;

  static Condensed build(const Graph& g, bool accessible_only) {
    const std::uint32_t n = g.size();
    const auto follows = [&](const std::pair<std::uint32_t, bool>& e) { return !accessible_only || e.second; };
    Condensed c;
    c.component.assign(n, NO_NODE);
    // Tarjan's algorithm without recursion: (node, next edge) frames.
    std::vector<std::uint32_t> index(n, NO_NODE), low(n, 0), stack;
    std::vector<bool> on_stack(n, false);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> frames;
    std::uint32_t counter = 0, components = 0;
    for (std::uint32_t root = 0; root < n; ++root) {
      if (index[root] != NO_NODE) continue;
      frames.emplace_back(root, 0);
      index[root] = low[root] = counter++;
      stack.push_back(root);
      on_stack[root] = true;
      while (!frames.empty()) {
        auto& [v, k] = frames.back();
        const auto out = g.out(v);
        if (k < out.size()) {
          const auto& e = out[k++];
          if (!follows(e)) continue;
          const std::uint32_t w = e.first;
          if (index[w] == NO_NODE) {
            index[w] = low[w] = counter++;
            stack.push_back(w);
            on_stack[w] = true;
            frames.emplace_back(w, 0);
          } else if (on_stack[w]) {
            low[v] = std::min(low[v], index[w]);
          }
          continue;
        }
        const std::uint32_t done = v;
        frames.pop_back();
        if (!frames.empty()) low[frames.back().first] = std::min(low[frames.back().first], low[done]);
        if (low[done] != index[done]) continue;
        std::uint32_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = false;
          c.component[w] = components;
        } while (w != done);
        ++components;
      }
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
    for (std::uint32_t v = 0; v < n; ++v)
      for (const auto& e : g.out(v))
        if (follows(e) && c.component[v] != c.component[e.first])
          links.emplace_back(c.component[v], c.component[e.first]);
    tbb::parallel_sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
    c.begin.assign(components + 1, 0);
    for (const auto& [from, to] : links) ++c.begin[from + 1];
    for (std::uint32_t k = 0; k < components; ++k) c.begin[k + 1] += c.begin[k];
    c.next.reserve(links.size());
    for (const auto& [from, to] : links) c.next.push_back(to);
    return c;
  }

  std::size_t size() const { return begin.empty() ? 0 : begin.size() - 1; }
};

// Breadth-first search from the entrances. Each platform is reached when it
// or one of its own children is visited; `targets` maps a node to the
// platforms it reaches. The search stops once every platform is reached, or
// at the first one when `first_only`, which leaves the reached set as the
// full walk would leave it for the question asked.
class Search {
 public:
  explicit Search(const Condensed& graph) : graph_(graph), stamp_(graph.size(), 0) {}

  // Returns the number of platforms reached; `reached` gets one flag per platform.
  std::size_t run(const std::vector<std::uint32_t>& entrances,
                  const absl::flat_hash_map<std::uint32_t, std::vector<std::uint32_t>>& targets,
                  const std::vector<bool>& entrance_hits, bool first_only, std::vector<bool>& reached) {
    ++round_;
    std::size_t count = 0;
    const std::size_t want = first_only ? 1 : reached.size();
    const auto hit = [&](std::uint32_t platform) {
      if (!reached[platform]) reached[platform] = true, ++count;
    };
    for (std::size_t k = 0; k < entrance_hits.size(); ++k)
      if (entrance_hits[k]) hit(static_cast<std::uint32_t>(k));
    absl::flat_hash_map<std::uint32_t, std::vector<std::uint32_t>> in_component;
    for (const auto& [node, platforms] : targets) {
      auto& list = in_component[graph_.component[node]];
      list.insert(list.end(), platforms.begin(), platforms.end());
    }
    queue_.clear();
    const auto visit = [&](std::uint32_t comp) {
      if (stamp_[comp] == round_) return;
      stamp_[comp] = round_;
      queue_.push_back(comp);
      if (const auto it = in_component.find(comp); it != in_component.end())
        for (std::uint32_t p : it->second) hit(p);
    };
    for (std::uint32_t e : entrances) visit(graph_.component[e]);
    while (!queue_.empty() && count < want) {
      const std::uint32_t comp = queue_.front();
      queue_.pop_front();
      for (std::uint32_t k = graph_.begin[comp]; k < graph_.begin[comp + 1]; ++k) visit(graph_.next[k]);
    }
    return count;
  }

 private:
  const Condensed& graph_;
  std::vector<std::uint32_t> stamp_;
  std::uint32_t round_ = 0;
  std::deque<std::uint32_t> queue_;
};

// Maps keyed by stop id, spread over shards by the id's hash so that they
// are filled side by side, each shard in file order.
constexpr std::size_t SHARDS = 64;
constexpr std::size_t PART = 4096;

std::size_t shard_of(std::string_view id) { return absl::Hash<std::string_view>{}(id) % SHARDS; }

template <class V>
struct ShardedMap {
  std::array<absl::flat_hash_map<std::string_view, V>, SHARDS> shard;

  const V* find(std::string_view id) const {
    const auto& map = shard[shard_of(id)];
    const auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
  }
  bool empty() const {
    return std::all_of(shard.begin(), shard.end(), [](const auto& map) { return map.empty(); });
  }
  // Calls `put(map, i)` for every i < n that `key(i)` gives an id for, each
  // in the shard of its id and in the order of i.
  template <class Key, class Put>
  void fill(std::size_t n, Key&& key, Put&& put) {
    std::vector<std::array<std::vector<std::uint32_t>, SHARDS>> parts((n + PART - 1) / PART);
    tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t k) {
      for (std::size_t i = k * PART; i < std::min(n, (k + 1) * PART); ++i)
        if (const std::optional<std::string_view> id = key(i))
          parts[k][shard_of(*id)].push_back(static_cast<std::uint32_t>(i));
    });
    tbb::parallel_for(std::size_t{0}, SHARDS, [&](std::size_t s) {
      for (const auto& part : parts)
        for (const std::uint32_t i : part[s]) put(shard[s], i);
    });
  }
};

using Children = ShardedMap<std::vector<const StopRecord*>>;

// Whether every platform of the station is reached from its entrances, and
// whether any is by accessible ways alone.
void check_station(const StopRecord& station, const Children& children, const Graph& graph, Search& search,
                   Search& accessible_search, std::vector<Notice>& out, std::uint32_t& counter) {
  const auto stop_notice = [&](const StopRecord& s, notice_factory::Fields fields) {
    fields.entity_type = EntityType::Stop;
    fields.entity_id = s.stop_id;
    fields.scope_key = s.stop_id;
    out.push_back(k6_notice(counter, std::move(fields)));
  };
  const auto* kids = children.find(station.stop_id);
  if (kids == nullptr || kids->empty()) return;
  bool touches_graph = false;
  std::vector<const StopRecord*> entrances, platforms;
  for (const StopRecord* c : *kids) {
    touches_graph = touches_graph || graph.is_node(c->stop_id);
    if (c->location_type && *c->location_type == 2) entrances.push_back(c);
    if (is_platform(*c)) platforms.push_back(c);
  }
  if (!touches_graph || platforms.empty()) return;

  if (entrances.empty()) {
    for (const StopRecord* p : platforms)
      if (graph.is_node(p->stop_id))
        stop_notice(
            *p,
            {.rule_id = "PTH_012",
             .file = "stops.txt",
             .message = fmt::format("Platform '{}' (istasyon '{}') pathway ağında tanımlanmış ama istasyonda "
                                    "location_type=2 entrance yok.",
                                    p->stop_id, station.stop_id),
             .remediation = "İstasyona giriş noktası (location_type=2) ekleyin ve pathway bağlantılarını tamamlayın."});
    return;
  }

  // What reaches each platform: the platform itself and its own children.
  // An id outside the graph can only be reached by being an entrance.
  absl::flat_hash_map<std::uint32_t, std::vector<std::uint32_t>> targets;
  std::vector<bool> entrance_hits(platforms.size(), false);
  absl::flat_hash_map<std::string_view, bool> entrance_ids;
  for (const StopRecord* e : entrances) entrance_ids.emplace(e->stop_id, true);
  std::vector<std::uint32_t> entrance_nodes;
  for (const StopRecord* e : entrances)
    if (const std::uint32_t n = graph.find(e->stop_id); n != NO_NODE) entrance_nodes.push_back(n);
  for (std::uint32_t k = 0; k < platforms.size(); ++k) {
    const auto add = [&](std::string_view id) {
      if (entrance_ids.contains(id)) entrance_hits[k] = true;
      if (const std::uint32_t n = graph.find(id); n != NO_NODE) targets[n].push_back(k);
    };
    add(platforms[k]->stop_id);
    if (const auto* own = children.find(platforms[k]->stop_id))
      for (const StopRecord* c : *own) add(c->stop_id);
  }

  std::vector<bool> reached(platforms.size(), false);
  search.run(entrance_nodes, targets, entrance_hits, false, reached);
  for (std::uint32_t k = 0; k < platforms.size(); ++k)
    if (!reached[k])
      stop_notice(*platforms[k],
                  {.rule_id = "PTH_012",
                   .file = "pathways.txt",
                   .message = fmt::format("Platform '{}' (istasyon '{}') hiçbir entrance'tan (location_type=2) pathway "
                                          "graph üzerinden ulaşılamıyor.",
                                          platforms[k]->stop_id, station.stop_id),
                   .remediation = "Entrance ile bu platform arasındaki pathway bağlantılarını tamamlayın."});

  std::vector<bool> accessible_reached(platforms.size(), false);
  if (accessible_search.run(entrance_nodes, targets, entrance_hits, true, accessible_reached) == 0)
    stop_notice(station,
                {.rule_id = "PTH_013",
                 .file = "pathways.txt",
                 .observed_value = "max_slope > 8% or min_width < 0.9m",
                 .expected_value = "max_slope ≤ 8% ve min_width ≥ 0.9m olan en az 1 path",
                 .message = fmt::format("İstasyon '{}' — entrance'tan platforma tekerlekli sandalye ile erişilebilir "
                                        "pathway rotası yok (tüm pathlarda max_slope > 8% veya min_width < 0.9m).",
                                        station.stop_id),
                 .remediation = "Accessibility koşullarını (max_slope ≤ 0.08, min_width ≥ 0.9) sağlayan bir "
                                "entrance-to-platform rotası oluşturun."});
}

void check_speeds(const std::vector<k2::pathways::PathwayRecord>& pathways, std::vector<Notice>& out,
                  std::uint32_t& counter) {
  namespace nf = platform::number_format;
  for (const auto& p : pathways) {
    if (p.pathway_id.empty() || !p.length || !p.traversal_time) continue;
    const double length = *p.length;
    const std::uint32_t time = *p.traversal_time;
    if (!(length > 0) || time == 0) continue;
    const double speed = length / time;
    if (!(speed > MAX_WALK_SPEED)) continue;
    out.push_back(k6_notice(
        counter, {.rule_id = "PTH_015",
                  .entity_type = EntityType::Pathway,
                  .entity_id = p.pathway_id,
                  .scope_key = p.pathway_id,
                  .file = "pathways.txt",
                  .line = p.line,
                  .field = "traversal_time|length",
                  .observed_value = fmt::format("{} m/s ({}m / {}s)", nf::fixed(speed, 2), nf::shortest(length), time),
                  .expected_value = fmt::format("≤ {} m/s", nf::shortest(MAX_WALK_SPEED)),
                  .message = fmt::format(
                      "pathway_id '{}' length={}m ve traversal_time={}s'den türetilen hız {} m/s — makul sınır {} m/s.",
                      p.pathway_id, nf::shortest(length), time, nf::fixed(speed, 2), nf::shortest(MAX_WALK_SPEED)),
                  .remediation = "traversal_time ve length değerlerini gerçekçi olarak güncelleyin."}));
  }
}

}  // namespace

static void pathway_reachability(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                                 std::vector<Notice>& out, std::uint32_t& counter) {
  const auto& pathways = records.pathways;
  if (pathways.empty()) return;
  const auto& stops = records.stops;

  // The stations' children, the graph with its two condensations and the
  // walking speeds need nothing of each other: built side by side.
  ShardedMap<std::string_view> parent;
  Children children;
  Graph graph;
  Condensed all_ways, accessible_ways;
  std::vector<Notice> speeds;
  std::uint32_t speed_count = 0;
  tbb::parallel_invoke(
      [&] {
        std::vector<std::string_view> parent_cell(stops.size());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, stops.size(), 4096), [&](const auto& range) {
          for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const auto& s = stops[i];
            if (!s.raw.columns) continue;
            if (const auto cell = s.raw.get("parent_station"))
              parent_cell[i] = platform::unicode::trim_white_space(*cell);
          }
        });
        // A later record of the same stop_id replaces the earlier parent.
        parent.fill(
            stops.size(),
            [&](std::size_t i) -> std::optional<std::string_view> {
              if (parent_cell[i].empty()) return std::nullopt;
              return stops[i].stop_id;
            },
            [&](auto& map, std::uint32_t i) {
              map.insert_or_assign(std::string_view(stops[i].stop_id), parent_cell[i]);
            });
        // Each stop's parent looked up side by side, the lists then filled in file order.
        std::vector<const std::string_view*> parent_of(stops.size(), nullptr);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, stops.size(), 4096), [&](const auto& range) {
          for (std::size_t i = range.begin(); i != range.end(); ++i) parent_of[i] = parent.find(stops[i].stop_id);
        });
        children.fill(
            stops.size(),
            [&](std::size_t i) -> std::optional<std::string_view> {
              if (parent_of[i] == nullptr) return std::nullopt;
              return *parent_of[i];
            },
            [&](auto& map, std::uint32_t i) { map[*parent_of[i]].push_back(&stops[i]); });
      },
      [&] {
        std::vector<char> accessible(pathways.size());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pathways.size(), 4096), [&](const auto& range) {
          for (std::size_t i = range.begin(); i != range.end(); ++i) accessible[i] = is_accessible(pathways[i]);
        });
        graph = number_graph(derived, accessible);
        tbb::parallel_invoke([&] { all_ways = Condensed::build(graph, false); },
                             [&] { accessible_ways = Condensed::build(graph, true); });
      },
      [&] { check_speeds(pathways, speeds, speed_count); });
  const bool graph_has_nodes = !derived.pathway_graph.empty();

  // The stations are searched side by side, each into a list numbered on
  // its own counter; the lists are joined in file order.
  std::vector<std::uint32_t> stations;
  if (!children.empty() && graph_has_nodes)
    for (std::uint32_t i = 0; i < stops.size(); ++i)
      if (stops[i].location_type == 1u && !stops[i].stop_id.empty()) stations.push_back(i);
  struct Searches {
    Search all, accessible;
  };
  tbb::enumerable_thread_specific<Searches> searches([&] {
    return Searches{Search(all_ways), Search(accessible_ways)};
  });
  std::vector<std::vector<Notice>> lists(stations.size());
  std::vector<std::uint32_t> counts(stations.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, stations.size(), 16), [&](const auto& range) {
    Searches& own = searches.local();
    for (std::size_t j = range.begin(); j != range.end(); ++j)
      check_station(stops[stations[j]], children, graph, own.all, own.accessible, lists[j], counts[j]);
  });
  std::vector<std::vector<Notice>*> listed;
  for (auto& l : lists) listed.push_back(&l);
  listed.push_back(&speeds);
  counts.push_back(speed_count);
  notice_factory::append_all_numbered(out, counter, listed, counts);
}

// Isolated: while its loops wait, this thread takes on no task from outside
// them, which would hold it past its own loops' end.
void check_pathway_analytics(const k2::EntityRecords& records, const k5_derived::DerivedData& derived,
                             std::vector<Notice>& out, std::uint32_t& counter) {
  tbb::this_task_arena::isolate([&] { pathway_reachability(records, derived, out, counter); });
}

}  // namespace gtfs_pipeline::k6_analytics
