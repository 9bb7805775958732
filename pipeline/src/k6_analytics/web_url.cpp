/*
 * Finds stops whose stop_url leads to the same web address as an agency or a route, and writes
 * notices about them. URLs are compared in a normalized form rather than as text, so spellings
 * that differ only in the case of scheme or host, a default port or a bare "/" count as one
 * address. The agency and route addresses go into sorted sets, each stop is looked up in both, and
 * the hits are grouped by address as positions in records.stops. Reporting turns each group into
 * one notice, so it must be given the same records the groups were built from.
 */
#include "pipeline/src/k6_analytics/web_url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "pipeline/src/k6_analytics/k6_notice.hpp"
#include "platform/url/url.hpp"

namespace gtfs_pipeline::k6_analytics {

using gtfs_core::enums::EntityType;

namespace {

// Only A to Z change, whatever the locale; bytes of non-ASCII characters pass through untouched.
void ascii_lower(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Sorted once, so membership is a binary search in address order.
class AddressSet {
 public:
  explicit AddressSet(std::vector<NormalizedWebUrl> values) : values_(std::move(values)) {
    std::sort(values_.begin(), values_.end());
    // Erasing repeats relies on the sort above, since unique drops only neighbouring equals.
    values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
  }
  bool contains(const NormalizedWebUrl& url) const { return std::binary_search(values_.begin(), values_.end(), url); }

 private:
  std::vector<NormalizedWebUrl> values_;
};

}  // namespace

// Yields nothing for text that does not parse, for schemes other than http and https, and for a
// missing or empty host. Path, query and fragment keep their case, so addresses differing there
// stay distinct.
std::optional<NormalizedWebUrl> normalize_web_url(std::string_view text) {
  std::optional<platform::url::Url> parsed = platform::url::parse(text);
  if (!parsed) return std::nullopt;
  platform::url::Url& url = *parsed;
  ascii_lower(url.scheme);
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  if (!url.host || url.host->empty()) return std::nullopt;

  NormalizedWebUrl out;
  out.host = std::move(*url.host);
  ascii_lower(out.host);
  // The port is kept only when it says something: 443 is dropped under https but kept under http.
  // This needs the scheme already in lower case and not yet moved out of url.
  if (url.port && url.port != platform::url::default_port(url.scheme)) out.port = url.port;
  out.path = platform::url::serialize_path(url);
  // An address with no path and one with just "/" become equal here; rendered_address puts the
  // slash back.
  if (out.path == "/") out.path.clear();
  out.username = std::move(url.username);
  // The serializer writes ":" and the password only for a non-empty one.
  if (!url.password.empty()) out.password = std::move(url.password);
  out.query = std::move(url.query);
  out.fragment = std::move(url.fragment);
  out.scheme = std::move(url.scheme);
  return out;
}

std::string rendered_address(const NormalizedWebUrl& url) {
  std::string out = url.scheme;
  out.append("://");
  if (!url.username.empty()) {
    out.append(url.username);
    if (url.password) {
      out.push_back(':');
      out.append(*url.password);
    }
    out.push_back('@');
  }
  out.append(url.host);
  if (url.port) {
    out.push_back(':');
    out.append(std::to_string(*url.port));
  }
  out.append(url.path.empty() ? std::string_view("/") : std::string_view(url.path));
  // A query that is present but empty still gets its "?", as it is a different value from no
  // query; the fragment works the same way.
  if (url.query) {
    out.push_back('?');
    out.append(*url.query);
  }
  if (url.fragment) {
    out.push_back('#');
    out.append(*url.fragment);
  }
  return out;
}

SharedStopUrls shared_stop_urls(const k2::EntityRecords& records) {
  std::vector<NormalizedWebUrl> agency_urls;
  for (const auto& a : records.agency)
    if (auto u = normalize_web_url(a.agency_url)) agency_urls.push_back(std::move(*u));
  std::vector<NormalizedWebUrl> route_urls;
  for (const auto& r : records.routes)
    if (r.route_url)
      if (auto u = normalize_web_url(*r.route_url)) route_urls.push_back(std::move(*u));
  const AddressSet agency_set(std::move(agency_urls));
  const AddressSet route_set(std::move(route_urls));

  SharedStopUrls out;
  for (std::size_t i = 0; i < records.stops.size(); ++i) {
    const auto& stop_url = records.stops[i].stop_url;
    if (!stop_url || stop_url->empty()) continue;
    const std::optional<NormalizedWebUrl> u = normalize_web_url(*stop_url);
    if (!u) continue;
    // The two tests are independent, so a stop can land in both results. A group is created only
    // together with its first position, so none is empty, and positions ascend.
    if (agency_set.contains(*u)) out.agency[*u].push_back(i);
    if (route_set.contains(*u)) out.route[*u].push_back(i);
  }
  return out;
}

void report_shared_stop_urls(const k2::EntityRecords& records, std::string_view rule_id,
                             const SharedAddressGroups& groups, std::string_view kind, std::uint32_t& counter,
                             std::vector<gtfs_core::notice::Notice>& out) {
  constexpr std::size_t SHOWN = 5;
  const auto& stops = records.stops;
  for (const auto& [address, positions] : groups) {
    std::vector<std::size_t> sorted = positions;
    // Stops with equal stop_id keep their order in records, which makes the choice of
    // representative repeatable.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](std::size_t a, std::size_t b) { return stops[a].stop_id < stops[b].stop_id; });
    // Taking the front needs a non-empty group, which shared_stop_urls ensures.
    const auto& rep = stops[sorted.front()];
    // This is the representative's own spelling; other stops of the group may write the address
    // differently, and normalized_url below carries the shared form.
    const std::string stop_url = rep.stop_url.value_or(std::string());
    auto n = k6_notice(
        counter, {.rule_id = rule_id,
                  .entity_type = EntityType::Stop,
                  .entity_id = rep.stop_id,
                  .scope_key = rep.stop_id,
                  .file = "stops.txt",
                  .line = rep.line,
                  .field = "stop_url",
                  .observed_value = stop_url,
                  .message = fmt::format("'{}' durağının stop_url değeri bir {} URL'siyle aynı; {} durak aynı URL'yi "
                                         "kullanıyor: '{}'.",
                                         rep.stop_id, kind, sorted.size(), stop_url),
                  .remediation = "stop_url'yi bu durağa özgü bir sayfaya yönlendirin ya da boş bırakın."});
    std::string ids;
    for (std::size_t k = 0; k < std::min(SHOWN, sorted.size()); ++k) {
      if (k != 0) ids.push_back(',');
      ids.append(stops[sorted[k]].stop_id);
    }
    n.set_detail("normalized_url", rendered_address(address));
    n.set_detail("stop_count", std::to_string(sorted.size()));
    n.set_detail("representative_stop_ids", std::move(ids));
    // With 7 stops, 5 ids are listed and this count is 2; with 5 or fewer the detail is left out.
    if (sorted.size() > SHOWN) n.set_detail("additional_stop_count", std::to_string(sorted.size() - SHOWN));
    out.push_back(std::move(n));
  }
}

}  // namespace gtfs_pipeline::k6_analytics
