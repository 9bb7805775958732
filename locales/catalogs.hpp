#pragma once
#include <string_view>
#include <vector>

namespace locales {
// One embedded catalog: its language code (the file name) and its JSON text.
struct Catalog {
  std::string_view lang;
  std::string_view json;
};
const std::vector<Catalog>& embedded_catalogs();
}  // namespace locales
