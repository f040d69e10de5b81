// Object-database text: parsing a generated chip database of 10 MiB into a
// ConfigDatabase, against reading the same file line by line with the
// library's line reader and, when libconfig++ is at hand, against libconfig
// parsing the same tree written in its own syntax. Also the reader's
// tokens alone and the writer, to show where the time goes.
//
// Two shapes of the same entries (the argument): 0 puts every chip in the
// one section, as the chip database does; 1 puts them in sections of 64,
// since libconfig looks for a duplicate name among all the members of a
// group on every insertion, which makes a large group quadratic for it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "shared/gen_readers.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_configdatabase.h"
#include "shared/libcxxutil/ut_configreader.h"

#if QVR_HAVE_LIBCONFIGXX
#include <libconfig.h++>
#endif

namespace {

constexpr size_t kTargetBytes = 10u << 20;
constexpr int kChipsPerBank = 64;

struct Files {
  std::string odb;  // the object-database form
  std::string cfg;  // the same tree in libconfig syntax
  size_t odbBytes = 0;
  size_t cfgBytes = 0;
  int chips = 0;
};

void removeTree(const std::filesystem::path &dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// One chip entry in both syntaxes: ids, a name, aliases, and a geometry of
// three regions, as a chip database holds them. Both texts indent by the
// same four columns per level, so that they differ only in syntax.
void appendChip(std::string &odb, std::string &cfg, int i, std::mt19937 &random) {
  char buffer[1024];
  const unsigned did = 0x2200u + (random() & 0xFFu);
  const unsigned blocks = 64u + (random() % 512u);
  std::snprintf(buffer, sizeof buffer,
                "    chip_%06d {\n"
                "        mid = 0x%04X\n"
                "        did = 0x%04X\n"
                "        did2 = 0x%04X\n"
                "        did3 = 0x%04X\n"
                "        name = \"S26KS%03dS HyperFlash, %d Mbit\"\n"
                "        aliases = { \"KS%03d\", \"HF-%d\" }\n"
                "        enabled = yes\n"
                "        geometry {\n"
                "            boot {\n"
                "                count = 4\n"
                "                size = \"32KB\"\n"
                "            }\n"
                "            main {\n"
                "                count = %u\n"
                "                size = \"256KB\"\n"
                "                page_bytes = 512\n"
                "            }\n"
                "            tail {\n"
                "                address = 0x%08X\n"
                "                count = 4\n"
                "                size = 32768\n"
                "                valid = 0\n"
                "            }\n"
                "        }\n"
                "    }\n",
                i, 1u, did, 0x2221u, 0x2201u, i % 1000, 128 << (i % 4), i % 1000, i, blocks,
                0x131072u + blocks * 262144u);
  odb += buffer;
  std::snprintf(buffer, sizeof buffer,
                "    chip_%06d = {\n"
                "        mid = 0x%04X;\n"
                "        did = 0x%04X;\n"
                "        did2 = 0x%04X;\n"
                "        did3 = 0x%04X;\n"
                "        name = \"S26KS%03dS HyperFlash, %d Mbit\";\n"
                "        aliases = [ \"KS%03d\", \"HF-%d\" ];\n"
                "        enabled = true;\n"
                "        geometry = {\n"
                "            boot = {\n"
                "                count = 4;\n"
                "                size = \"32KB\";\n"
                "            };\n"
                "            main = {\n"
                "                count = %u;\n"
                "                size = \"256KB\";\n"
                "                page_bytes = 512;\n"
                "            };\n"
                "            tail = {\n"
                "                address = 0x%08X;\n"
                "                count = 4;\n"
                "                size = 32768;\n"
                "                valid = 0;\n"
                "            };\n"
                "        };\n"
                "    };\n",
                i, 1u, did, 0x2221u, 0x2201u, i % 1000, 128 << (i % 4), i % 1000, i, blocks,
                0x131072u + blocks * 262144u);
  cfg += buffer;
}

bool writeText(const std::string &path, const std::string &text) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

Files generate(int shape) {
  Files out;
  std::error_code ec;
  std::random_device seed;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec) /
                              ("qvr_configdb_bench_" + std::to_string(seed()) + std::to_string(seed()));
  std::filesystem::create_directories(dir, ec);
  static std::filesystem::path cleanup[2];
  cleanup[shape] = dir;
  std::atexit(shape ? +[] { removeTree(cleanup[1]); } : +[] { removeTree(cleanup[0]); });

  std::string odb = "# generated chip database\nhyper_chips {\n";
  std::string cfg = "# generated chip database\nhyper_chips = {\n";
  std::mt19937 random(12345);
  int i = 0;
  while (odb.size() < kTargetBytes) {
    if (shape == 1 && i % kChipsPerBank == 0) {
      if (i) {
        odb += "}\n";
        cfg += "};\n";
      }
      odb += "bank_" + std::to_string(i / kChipsPerBank) + " {\n";
      cfg += "bank_" + std::to_string(i / kChipsPerBank) + " = {\n";
    }
    appendChip(odb, cfg, i++, random);
  }
  if (shape == 1) {
    odb += "}\n";
    cfg += "};\n";
  }
  odb += "}\n";
  cfg += "};\n";
  out.odb = (dir / "flash_chips_hyper.odb").string();
  out.cfg = (dir / "flash_chips_hyper.cfg").string();
  if (!writeText(out.odb, odb) || !writeText(out.cfg, cfg)) out.odb.clear();
  out.odbBytes = odb.size();
  out.cfgBytes = cfg.size();
  out.chips = i;
  return out;
}

// Generated once per run and shape, removed at exit.
const Files &files(int shape) {
  static Files generated[2];
  static bool made[2];
  shape = shape ? 1 : 0;
  if (!made[shape]) {
    generated[shape] = generate(shape);
    made[shape] = true;
  }
  return generated[shape];
}

void report(benchmark::State &state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["chips"] = files(static_cast<int>(state.range(0))).chips;
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}

void BM_ConfigDatabaseParse(benchmark::State &state) {
  const Files &f = files(static_cast<int>(state.range(0)));
  if (f.odb.empty()) {
    state.SkipWithError("could not write the generated database");
    return;
  }
  for (auto _ : state) {
    ConfigDatabase db("flash chips", nullptr, false);
    if (!db.parseConfigFile(f.odb.c_str()) || db.hadErrors()) {
      state.SkipWithError("the generated database did not parse");
      return;
    }
    benchmark::DoNotOptimize(db.findChild("hyper_chips"));
  }
  report(state, f.odbBytes);
}
BENCHMARK(BM_ConfigDatabaseParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The reader alone: lines, comments and tokens, no tree.
void BM_ConfigReaderTokens(benchmark::State &state) {
  const Files &f = files(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ConfigReader reader(false, true, nullptr, nullptr);
    if (!reader.open(f.odb.c_str())) {
      state.SkipWithError("could not open the generated database");
      return;
    }
    int64_t tokens = 0;
    while (reader.nextToken()) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  report(state, f.odbBytes);
}
BENCHMARK(BM_ConfigReaderTokens)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor: the same file read line by line with the library's reader.
void BM_ReadLines(benchmark::State &state) {
  const Files &f = files(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    FILE *stream = std::fopen(f.odb.c_str(), "rb");
    if (!stream) {
      state.SkipWithError("could not open the generated database");
      return;
    }
    char *buffer = nullptr;
    int capacity = 0;
    int64_t lines = 0;
    while (gen_read_line(stream, &buffer, &capacity)) ++lines;
    gen_free(buffer);
    std::fclose(stream);
    benchmark::DoNotOptimize(lines);
  }
  report(state, f.odbBytes);
}
BENCHMARK(BM_ReadLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Writing the parsed tree back in block form.
void BM_ConfigDatabasePrint(benchmark::State &state) {
  const Files &f = files(static_cast<int>(state.range(0)));
  ConfigDatabase db("flash chips", nullptr, false);
  if (!db.parseConfigFile(f.odb.c_str())) {
    state.SkipWithError("the generated database did not parse");
    return;
  }
  FILE *sink = std::tmpfile();
  if (!sink) {
    state.SkipWithError("no temporary file");
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    std::rewind(sink);
    db.print(sink);
    bytes = std::ftell(sink);
  }
  std::fclose(sink);
  report(state, static_cast<size_t>(bytes));
}
BENCHMARK(BM_ConfigDatabasePrint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#if QVR_HAVE_LIBCONFIGXX
// The same tree in libconfig's syntax, parsed by libconfig++.
void BM_LibconfigParse(benchmark::State &state) {
  const Files &f = files(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    libconfig::Config config;
    try {
      config.readFile(f.cfg.c_str());
    } catch (const libconfig::ParseException &e) {
      state.SkipWithError(e.getError());
      return;
    } catch (const libconfig::FileIOException &) {
      state.SkipWithError("could not read the generated file");
      return;
    }
    benchmark::DoNotOptimize(config.getRoot().getLength());
  }
  report(state, f.cfgBytes);
}
BENCHMARK(BM_LibconfigParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
