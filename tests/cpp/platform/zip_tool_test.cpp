// Archives as real writers make them: Info-ZIP's zip and Python's zipfile,
// generated at run time into a temporary folder.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/zip/zip.hpp"
#include "tests/cpp/support/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;

// Reads in binary so the archive bytes arrive unchanged. A path that cannot be opened gives an
// empty vector, with no error of its own.
std::vector<std::uint8_t> slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// SetUp writes the files map to dir/src. The tests run a tool there, put the archive in dir beside
// src, and compare what is read back with the same map.
class ZipToolArchives : public ::testing::Test {
 protected:
  fs::path dir;
  std::map<std::string, std::string> files = {
      {"agency.txt", "agency_id,agency_name,agency_url,agency_timezone\nA,Bus,https://example.com,Europe/Paris\n"},
      {"stops.txt", ""},
      {"stop_times.txt", ""},
  };

  void SetUp() override {
    std::string s;
    // Row i belongs to trip i / 20 with sequence i % 20, so i = 45 gives T2, stop S45, sequence 5.
    // The 20,000 rows come to over 500 KB, far more than the 65,536 passed to read_all.
    for (int i = 0; i < 20'000; ++i) s += fmt::format("T{},08:00:00,08:00:00,S{},{}\n", i / 20, i, i % 20);
    files["stop_times.txt"] = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n" + s;
    files["stops.txt"] = "stop_id,stop_name\nS1,Gare\n";
    // The process id keeps test processes running at once out of each other's folder, and
    // remove_all clears what an aborted run with the same id left behind.
    dir = fs::temp_directory_path() / ("qv_zip_tool_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "src");
    // Each temporary stream closes at the end of its statement, so the contents are flushed before
    // a tool reads them.
    for (const auto& [name, data] : files) std::ofstream(dir / "src" / name, std::ios::binary) << data;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Running inside src makes *.txt expand to bare names, which match the keys of files. For a
  // pipeline the shell reports the last command's status, so an earlier stage can fail and this
  // still returns true.
  bool run(const std::string& cmd) {
    return std::system(("cd '" + (dir / "src").string() + "' && " + cmd).c_str()) == 0;
  }

  // Every entry opens and reads back to the file it came from.
  void expect_round_trip(const fs::path& zip, std::uint16_t want_flag_bits = 0) {
    const auto bytes = slurp(zip);
    auto a = platform::zip::Archive::open(bytes);
    ASSERT_TRUE(a) << zip << ": " << a.error().text;
    ASSERT_EQ(a->size(), files.size()) << zip;
    for (std::size_t i = 0; i < a->size(); ++i) {
      const auto& info = a->entry(i);
      ASSERT_TRUE(files.contains(info.name)) << info.name;
      // With 8, the data descriptor bit, the entry must have that bit set; with 0 the comparison
      // is 0 == 0 and accepts any flags.
      EXPECT_EQ(info.flags & want_flag_bits, want_flag_bits) << zip << " " << info.name;
      auto r = a->open_entry(i);
      ASSERT_TRUE(r) << r.error().text;
      const auto out = zip_test::read_all(*r, 65'536);
      EXPECT_FALSE(out.error) << zip << " " << info.name << ": " << out.error.value_or("");
      EXPECT_EQ(out.data, files[info.name]) << zip << " " << info.name;
    }
  }
};

bool have(const char* path) { return ::access(path, X_OK) == 0; }

TEST_F(ZipToolArchives, InfoZip) {
  if (!have("/usr/bin/zip")) GTEST_SKIP() << "/usr/bin/zip is not installed";
  struct Case {
    const char* label;
    const char* flags;
    std::uint16_t bits;
  };
  // -0 stores, -9 deflates hardest, -fz forces zip64 and -fd forces data descriptors, hence the 8.
  // One file per label keeps zip from updating an earlier archive.
  for (const Case& c :
       {Case{"stored", "-0", 0}, Case{"deflated", "-9", 0}, Case{"zip64", "-fz", 0}, Case{"descriptors", "-fd", 8}}) {
    const fs::path out = dir / (std::string(c.label) + ".zip");
    ASSERT_TRUE(run(std::string("/usr/bin/zip -q -X ") + c.flags + " '" + out.string() + "' *.txt")) << c.label;
    SCOPED_TRACE(c.label);
    expect_round_trip(out, c.bits);
  }
}

TEST_F(ZipToolArchives, InfoZipFromStandardInput) {
  if (!have("/usr/bin/zip")) GTEST_SKIP() << "/usr/bin/zip is not installed";
  // Written to a pipe: the entry is "-", with a data descriptor.
  const fs::path out = dir / "stdin.zip";
  // The final cat makes zip's output a pipe; redirecting zip itself would hand it a seekable file.
  ASSERT_TRUE(run("cat stop_times.txt | /usr/bin/zip -q - - | cat > '" + out.string() + "'"));
  const auto bytes = slurp(out);
  auto a = platform::zip::Archive::open(bytes);
  ASSERT_TRUE(a) << a.error().text;
  ASSERT_EQ(a->size(), 1u);
  EXPECT_EQ(a->name(0), "-");
  EXPECT_TRUE(a->entry(0).flags & 8);
  auto r = a->open_entry(0);
  ASSERT_TRUE(r);
  const auto o = zip_test::read_all(*r, 65'536);
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.data, files["stop_times.txt"]);
}

TEST_F(ZipToolArchives, InfoZipEncryptedEntriesAreRefused) {
  if (!have("/usr/bin/zip")) GTEST_SKIP() << "/usr/bin/zip is not installed";
  const fs::path out = dir / "secret.zip";
  ASSERT_TRUE(run("/usr/bin/zip -q -P secret '" + out.string() + "' agency.txt"));
  const auto bytes = slurp(out);
  auto a = platform::zip::Archive::open(bytes);
  ASSERT_TRUE(a) << a.error().text;
  // The archive opens because this encryption covers entry data, not the directory; the refusal
  // comes from open_entry and names the entry.
  auto r = a->open_entry(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "'agency.txt' is encrypted");
}

TEST_F(ZipToolArchives, PythonZipfile) {
  if (!have("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  const std::string script = R"PY(
import sys, zipfile, glob
mode, out = sys.argv[1], sys.argv[2]
names = sorted(glob.glob('*.txt'))
def add(zf, comp, force64=False):
    for n in names:
        info = zipfile.ZipInfo(n, (2024, 1, 1, 0, 0, 0))
        info.compress_type = comp
        with zf.open(info, 'w', force_zip64=force64) as w, open(n, 'rb') as r:
            w.write(r.read())
if mode == 'stream':
    # An unseekable target makes zipfile write data descriptors.
    with zipfile.ZipFile(sys.stdout.buffer, 'w') as zf:
        add(zf, zipfile.ZIP_DEFLATED)
else:
    comp = zipfile.ZIP_STORED if mode == 'stored' else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(out, 'w') as zf:
        add(zf, comp, mode == 'zip64')
)PY";
  // The .py suffix keeps the script out of its own *.txt glob, so the archive holds just the files
  // the round trip expects.
  std::ofstream(dir / "src" / "make.py") << script;
  struct Case {
    const char* mode;
    std::uint16_t bits;
  };
  for (const Case& c : {Case{"stored", 0}, Case{"deflated", 0}, Case{"zip64", 0}, Case{"stream", 8}}) {
    const fs::path out = dir / (std::string("py_") + c.mode + ".zip");
    // In stream mode the script ignores its output argument and writes to stdout, so the shell has
    // to create the file.
    const std::string cmd = std::string("/usr/bin/python3 make.py ") + c.mode + " '" + out.string() + "'" +
                            (std::string(c.mode) == "stream" ? " | cat > '" + out.string() + "'" : "");
    ASSERT_TRUE(run(cmd)) << c.mode;
    SCOPED_TRACE(c.mode);
    expect_round_trip(out, c.bits);
  }
}

}  // namespace
