/*
 * Plain records for the reports of a result, bundled in ReportSet and turned into JSON by
 * write_reports. Reports that are a bare list of items share one type, while the others have their
 * own; the lists are written in the order they are stored.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/src/enums.hpp"
#include "core/src/notice.hpp"

namespace gtfs_core::reports {

using notice::ReportItem;

struct R1Report {
  // False until set, so a default-constructed report does not claim to be publishable.
  bool publishable = false;
  bool coverage_complete = false;
  std::vector<std::string> blocker_notice_ids;
};

struct ItemsReport {
  std::vector<ReportItem> items;
};

struct R5Report {
  double score = 100.0;
  double pub_score = 100.0;
  double spec_score = 100.0;
  double interop_score = 100.0;
  double quality_score = 100.0;
  double analytics_score = 100.0;
};

// One entry of the prioritised fix list.
struct R9Item {
  std::string rule_id;
  std::vector<enums::R9Label> labels;
  double priority_score = 0.0;
  double score_delta = 0.0;
  double pub_score_delta = 0.0;
  std::uint32_t affected_instance_count = 0;
  std::uint32_t realized_dependent_count = 0;
  std::uint8_t base_effort = 1;
  double fix_effort = 0.0;
  std::vector<std::string> notice_ids;
};

struct R9Report {
  std::vector<R9Item> items;
};

// There is no r6.
struct ReportSet {
  R1Report r1;
  ItemsReport r2;
  ItemsReport r3;
  ItemsReport r4;
  R5Report r5;
  ItemsReport r7;
  ItemsReport r8;
  R9Report r9;
};

}  // namespace gtfs_core::reports
