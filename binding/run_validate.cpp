#include "binding/run_validate.hpp"

#include <fmt/format.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "config/validator_config.hpp"
#include "core/src/i18n.hpp"
#include "core/src/result_json.hpp"
#include "locales/catalogs.hpp"
#include "pipeline/src/driver.hpp"
#include "pipeline/src/support/deferred_release.hpp"
#include "pipeline/src/support/timing.hpp"

namespace gtfs_binding {

std::optional<OutputLanguage> parse_language(std::string_view code) {
  if (code == "tr") return OutputLanguage::tr;
  if (code == "en") return OutputLanguage::en;
  if (code == "ja") return OutputLanguage::ja;
  if (code == "fr") return OutputLanguage::fr;
  return std::nullopt;
}

namespace {

// Freed blocks stay with the process until handed back; the many small ones
// of a large result are worth handing back. The trim walks every free block
// of every heap, one heap after another, a few hundred milliseconds for a
// large feed: it runs on a thread of its own while the caller copies the
// text, which takes its new pages as the trim gives old ones back, and the
// next call waits for it as for the records still being freed.
void release_free_memory() {
#if defined(__GLIBC__)
  gtfs_pipeline::deferred_release::run([] { malloc_trim(0); });
#endif
}

// Has each thread of the pool that takes part merge the freed small blocks
// of its own heap: glibc merges a heap's small blocks before it serves a
// request larger than they are. Done side by side while this thread frees the
// notices, it leaves the trim after less to merge, one heap after another.
void merge_pool_heaps() {
#if defined(__GLIBC__)
  tbb::enumerable_thread_specific<char> merged(0);
  tbb::parallel_for(std::size_t{0}, std::size_t{4} * static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
                    [&](std::size_t) {
                      char& done = merged.local();
                      if (done) return;
                      done = 1;
                      // Larger than the per-thread caches and the small bins hold.
                      void* volatile block = std::malloc(4096);
                      std::free(block);
                    });
#endif
}

std::expected<gtfs_core::i18n::Dictionary, std::string> parse_catalog(std::string_view lang) {
  for (const locales::Catalog& c : locales::embedded_catalogs()) {
    if (c.lang == lang) return gtfs_core::i18n::Dictionary::parse(c.json, lang);
  }
  // A build without the catalog behaves as if it had an empty one.
  return gtfs_core::i18n::Dictionary{};
}

// None for the built-in texts; English alone, or Japanese or French over
// English.
std::expected<std::optional<gtfs_core::i18n::Translator>, std::string> make_translator(OutputLanguage language) {
  using gtfs_core::i18n::Translator;
  if (language == OutputLanguage::tr) return std::optional<Translator>();
  if (language == OutputLanguage::en) {
    auto en = parse_catalog("en");
    if (!en) return std::unexpected(std::move(en.error()));
    return std::optional<Translator>(Translator(std::move(*en)));
  }
  auto primary = parse_catalog(language == OutputLanguage::ja ? "ja" : "fr");
  if (!primary) return std::unexpected(std::move(primary.error()));
  auto en = parse_catalog("en");
  if (!en) return std::unexpected(std::move(en.error()));
  return std::optional<Translator>(Translator(std::move(*primary), std::move(*en)));
}

}  // namespace

std::expected<std::string, CallError> run_validate(const ValidateArgs& args) {
  // The language is checked before anything else, so a bad language wins
  // over bad settings.
  const std::optional<OutputLanguage> language = parse_language(args.lang);
  if (!language) {
    return std::unexpected(CallError{CallErrorKind::value_error,
                                     fmt::format("unknown language '{}'; expected tr, en, ja or fr", args.lang)});
  }

  // Catalogs first: an unreadable one fails the call before the settings
  // are looked at.
  std::expected<std::optional<gtfs_core::i18n::Translator>, std::string> translator = make_translator(*language);
  if (!translator) return std::unexpected(CallError{CallErrorKind::runtime_error, std::move(translator.error())});

  std::expected<gtfs_config::ValidatorConfig, std::string> settings;
  {
    const gtfs_config::ValidatorConfig defaults;
    settings = gtfs_config::merge_delta(defaults, args.config_json);
  }
  if (!settings) return std::unexpected(CallError{CallErrorKind::value_error, std::move(settings.error())});

  std::string out;
  {
    gtfs_core::result::ValidateResult outcome =
        gtfs_pipeline::validate_bytes_inspected(args.feed, *settings, args.today, args.include_name_index);

    if (*translator) {
      if (outcome) {
        gtfs_pipeline::timing::Timer timer = gtfs_pipeline::timing::Timer::fine("translate");
        // Each notice on its own: a million of them are shared out over the
        // pool. A message whose text needs more room than the built-in one
        // left gets it here, from this thread's heap, which holds the
        // notices' texts and gives them back whole once they are freed.
        std::vector<gtfs_core::Notice>& notices = outcome->notices;
        const gtfs_core::i18n::Translator& t = **translator;
        std::vector<std::uint32_t> room(notices.size(), 0);
        const auto translate = [&](bool second) {
          tbb::parallel_for(tbb::blocked_range<std::size_t>(0, notices.size(), 1024),
                            [&](const tbb::blocked_range<std::size_t>& range) {
                              std::string scratch;
                              for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                if (second && room[i] == 0) continue;
                                if (t.translate_notice_within(notices[i], scratch)) continue;
                                if (second)
                                  t.translate_notice(notices[i]);  // not reached: the same text fits
                                else
                                  room[i] = static_cast<std::uint32_t>(scratch.size());
                              }
                            });
        };
        translate(false);
        bool more = false;
        for (std::size_t i = 0; i < notices.size(); ++i) {
          if (room[i] == 0) continue;
          notices[i].message.reserve(room[i]);
          more = true;
        }
        if (more) translate(true);
      } else {
        (*translator)->translate_fatal(outcome.error());
      }
    }

    if (outcome) {
      gtfs_pipeline::timing::Timer timer = gtfs_pipeline::timing::Timer::fine("write");
      // Once written, the notices go, before the rest of the text takes its
      // memory. They are freed here, in order: their texts mostly come from
      // this thread's heap, whose lock the pool's threads would only queue
      // for. The pool, mostly idle by then, readies its own heaps for the
      // trim meanwhile.
      out = gtfs_core::result_json::write_ok_envelope_on_pool(*outcome, [&] {
        gtfs_pipeline::timing::Timer release = gtfs_pipeline::timing::Timer::fine("release");
        tbb::task_group merging;
        merging.run(merge_pool_heaps);
        std::vector<gtfs_core::Notice>().swap(outcome->notices);
        merging.wait();
      });
    } else {
      gtfs_core::result_json::write_fatal_envelope(out, outcome.error());
    }
  }
  // The caller is about to copy the whole text into a string of its own.
  {
    gtfs_pipeline::timing::Timer timer = gtfs_pipeline::timing::Timer::fine("trim");
    release_free_memory();
  }
  return out;
}

}  // namespace gtfs_binding
