// SPDX-License-Identifier: MIT
// Throughput of the line reader, the command file reader and the command-line utilities.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/items.h"
#include "wintegrate/input/input.h"

namespace {

using test_support::free_items;

FILE *file_of(const std::string &content) {
  FILE *stream = std::tmpfile();
  std::fwrite(content.data(), 1, content.size(), stream);
  return stream;
}

std::string add_item_lines(int count) {
  std::string content;
  for (int i = 0; i < count; ++i)
    content += "[AddItem(C:\\APPS\\EDIT" + std::to_string(i) +
               ".EXE C:\\DOCS\\A.TXT,Editor,/tmp/a1.xpm,/tmp/a2.xpm,/tmp/a3,/tmp/a4,0,0,0,0,0)]\n";
  return content;
}

void BM_read_line(benchmark::State &state) {
  const std::string content = add_item_lines(static_cast<int>(state.range(0)));
  FILE *stream = file_of(content);
  for (auto _ : state) {
    std::rewind(stream);
    long lines = 0;
    while (read_line(stream)) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  std::fclose(stream);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * content.size());
}
BENCHMARK(BM_read_line)->Arg(10000);

void BM_parse_command_file(benchmark::State &state) {
  char path[] = "/tmp/input_bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("cannot make a file");
    return;
  }
  const std::string content = add_item_lines(static_cast<int>(state.range(0)));
  FILE *stream = fdopen(fd, "w");
  std::fwrite(content.data(), 1, content.size(), stream);
  std::fclose(stream);
  for (auto _ : state) {
    item_rec *list = nullptr;
    parse_command_file(path, &list);
    state.PauseTiming();
    free_items(list);
    state.ResumeTiming();
  }
  std::remove(path);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_parse_command_file)->Arg(1000);

void BM_command_line_utilities(benchmark::State &state) {
  const char *cmd_line = "C:\\PROGRAM FILES\\APPS\\WRITE.EXE C:\\DOCS\\LETTERS\\LETTER.WRI";
  for (auto _ : state) {
    benchmark::DoNotOptimize(get_executable_name(cmd_line));
    benchmark::DoNotOptimize(get_filename(cmd_line));
    benchmark::DoNotOptimize(get_extension("letter.wri"));
    benchmark::DoNotOptimize(has_extension("letter.wri"));
    benchmark::DoNotOptimize(has_args(cmd_line));
    benchmark::DoNotOptimize(patch_slash(cmd_line));
  }
}
BENCHMARK(BM_command_line_utilities);

}  // namespace
