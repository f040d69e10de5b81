// The formatting engine against the C library's snprintf on the same formats
// and arguments, mostly the short protocol and log lines the module writes.
// The stream front end (gen_fprintf) runs against fprintf on one stream that
// writes to a temporary file. Each case first checks that both produce the
// same text; the format comes
// from a volatile pointer so the compiler cannot see it and turn the C
// library calls into copies.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/gen_format.h"

namespace {

const char kLongText[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

template <class Format>
void RunFormat(benchmark::State &state, const char *const volatile *format_cell, Format format, bool compare) {
  char buf[256];
  char check[256];
  const char *fmt = *format_cell;
  if (compare) {
    // The timed outputs must be the same text for the comparison to mean
    // anything.
    int a = format(snprintf, check, sizeof check, fmt);
    int b = format(gen_snprintf, buf, sizeof buf, fmt);
    if (a != b || strcmp(check, buf) != 0) {
      state.SkipWithError(("output differs: C library \"" + std::string(check) + "\", engine \"" + buf + "\"").c_str());
      return;
    }
  }
  const bool engine = state.range(0) != 0;
  long long bytes = 0;
  for (auto _ : state) {
    const char *f = *format_cell;
    benchmark::DoNotOptimize(f);
    int n = engine ? format(gen_snprintf, buf, sizeof buf, f) : format(snprintf, buf, sizeof buf, f);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    bytes += n;
  }
  state.SetBytesProcessed(bytes);
  state.SetLabel(engine ? "engine" : "glibc");
}

using Snprintf = int (*)(char *, size_t, const char *, ...);

// One case: a format, its arguments, and whether both formatters agree on it
// (they differ by design on some floating-point roundings, not on these).
#define FORMAT_CASE(name, text, ...)                                                                  \
  const char *const volatile kFormat_##name = text;                                                  \
  void BM_##name(benchmark::State &state) {                                                          \
    RunFormat(                                                                                        \
        state, &kFormat_##name,                                                                       \
        [](Snprintf fn, char *b, size_t n, const char *f) { return fn(b, n, f, __VA_ARGS__); }, true); \
  }                                                                                                   \
  BENCHMARK(BM_##name)->Arg(0)->Arg(1)

// Integer and string formats.
FORMAT_CASE(AddrHex, "%s:0x%x ", "flash0", 0xdeadbeefu);
FORMAT_CASE(AddrHexPadded, "%s:0x%08x len=%u ", "bank1", 0x1000u, 4096u);
FORMAT_CASE(Int, "%d", -123456789);
FORMAT_CASE(KeyValue, "%s=%d;", "block_size", 262144);
FORMAT_CASE(TraceScope, "%s[%d,%d]::send_%s", "FlashDriver_server_Impl", 2, 1, "copy_to_flash");
FORMAT_CASE(Table, "%-12s|%6d|%-8x|", "erase", 42, 0xabcu);
FORMAT_CASE(Int64, "%lld %llu", -9223372036854775807LL, 18446744073709551615ULL);
FORMAT_CASE(LongString, "%s", kLongText);
FORMAT_CASE(MessageLine, "RECV: %s bi=%llu ti=%llu addr=0x%08x count=%u einfo_set=%d", "copy_to_flash",
            0x12345678ULL, 7ULL, 0x08000000u, 512u, 1);
FORMAT_CASE(ManyInts, "%d %d %d %d %d %d %d %d", 1, 22, 333, 4444, 55555, 666666, 7777777, 88888888);
FORMAT_CASE(PlainText, "no directives at all in this rather ordinary log line\n", 0);

// Floating-point formats.
FORMAT_CASE(FloatFixed, "%.3f", 3.14159265);
FORMAT_CASE(FloatExp, "%e", 12345.678);
FORMAT_CASE(FloatGeneral, "%g ms", 0.015625);
FORMAT_CASE(FloatHex, "%a", 1.0);

// ---- The stream front end against fprintf.

// One stream for every stream case: a temporary file, rewound now and then so
// that it stays small; both formatters write through the same buffer.
FILE *benchStream() {
  static FILE *stream = std::tmpfile();
  return stream;
}

using Fprintf = int (*)(FILE *, const char *, ...);

// Formats into the stream and returns the text it wrote (for the check).
template <class Format>
std::string streamText(Fprintf fn, Format format, const char *fmt) {
  FILE *f = benchStream();
  std::rewind(f);
  int n = format(fn, f, fmt);
  std::fflush(f);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::rewind(f);
  if (n > 0 && std::fread(text.data(), 1, text.size(), f) != text.size()) text.clear();
  std::rewind(f);
  return text;
}

template <class Format>
void RunStream(benchmark::State &state, const char *const volatile *format_cell, Format format) {
  FILE *f = benchStream();
  if (!f) {
    state.SkipWithError("no temporary file");
    return;
  }
  const char *fmt = *format_cell;
  std::string a = streamText(fprintf, format, fmt);
  std::string b = streamText(gen_fprintf, format, fmt);
  if (a != b) {
    state.SkipWithError(("output differs: C library \"" + a + "\", engine \"" + b + "\"").c_str());
    return;
  }
  const bool engine = state.range(0) != 0;
  long long bytes = 0;
  long long sinceRewind = 0;
  for (auto _ : state) {
    const char *fmt_now = *format_cell;
    benchmark::DoNotOptimize(fmt_now);
    int n = engine ? format(gen_fprintf, f, fmt_now) : format(fprintf, f, fmt_now);
    benchmark::DoNotOptimize(n);
    bytes += n;
    sinceRewind += n;
    if (sinceRewind > (1 << 20)) {
      std::rewind(f);
      sinceRewind = 0;
    }
  }
  std::rewind(f);
  state.SetBytesProcessed(bytes);
  state.SetLabel(engine ? "engine" : "glibc");
}

#define FPRINTF_CASE(name, text, ...)                                                                  \
  const char *const volatile kStreamFormat_##name = text;                                              \
  void BM_Fprintf##name(benchmark::State &state) {                                                     \
    RunStream(state, &kStreamFormat_##name,                                                           \
              [](Fprintf fn, FILE *f, const char *fmt) { return fn(f, fmt, __VA_ARGS__); });          \
  }                                                                                                    \
  BENCHMARK(BM_Fprintf##name)->Arg(0)->Arg(1)

// A line of the object-database printer, a log record, and plain text.
FPRINTF_CASE(DatabaseLine, "%*s%s = %s\n", 8, "", "page_bytes", "512");
FPRINTF_CASE(MessageLine, "RECV: %s bi=%llu ti=%llu addr=0x%08x count=%u einfo_set=%d\n", "copy_to_flash",
             0x12345678ULL, 7ULL, 0x08000000u, 512u, 1);
FPRINTF_CASE(ManyInts, "%d %d %d %d %d %d %d %d\n", 1, 22, 333, 4444, 55555, 666666, 7777777, 88888888);
FPRINTF_CASE(PlainText, "no directives at all in this rather ordinary log line\n", 0);

}  // namespace
