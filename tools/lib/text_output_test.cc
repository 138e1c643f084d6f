#include "tools/lib/text_output.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>

#include "tools/lib/tool_fixture_testing.h"

namespace tools {
namespace {

using test_support::StringConsole;
using test_support::TempDir;

// Item i as a text of a length that varies with i.
void put_item(std::size_t i, std::string& text) {
  text += std::to_string(i * 7919 % 1000003);
  text += i % 13 == 0 ? '\n' : ',';
}

std::string all_items(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) put_item(i, text);
  return text;
}

const FormatRange FORMAT_ITEMS = [](std::size_t first, std::size_t last, std::string& text) {
  for (std::size_t i = first; i < last; ++i) put_item(i, text);
};

// Writes count items to out.txt after a line held beforehand; the file.
std::string written(std::size_t count, int threads, std::size_t chunk_items) {
  TempDir dir;
  StringConsole sc("");
  const std::string name = dir.path("out.txt").string();
  int unit = open_unit(sc.con, name, OpenMode::write_text);
  OutputText out{sc.con, unit, name};
  out.line("held");
  write_in_order(out, count, threads, FORMAT_ITEMS, chunk_items);
  out.close();
  EXPECT_EQ(sc.output(), " - file " + name + " written ok.\n");
  return dir.read("out.txt");
}

TEST(WriteInOrder, BytesDoNotDependOnThreadsOrChunks) {
  struct Case {
    std::size_t count;
    int threads;
    std::size_t chunk_items;
  };
  const Case cases[] = {{0, 4, 10},  {1, 4, 10},    {5003, 1, 100}, {5003, 2, 1},
                        {5003, 3, 7}, {5003, 8, 100}, {5003, 16, 5003}, {100000, 15, CHUNK_ITEMS}};
  for (const Case& c : cases) {
    EXPECT_EQ(written(c.count, c.threads, c.chunk_items), "held\n" + all_items(c.count))
        << c.count << " items, " << c.threads << " threads, chunks of " << c.chunk_items;
  }
}

// Memory that runs out in the formatting threads alone costs speed, not the
// run: the caller's thread formats the rest, to the same bytes.
TEST(WriteInOrder, ThreadsThatFailLeaveTheWorkToTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  const FormatRange failing_off_the_caller = [caller](std::size_t first, std::size_t last, std::string& text) {
    if (std::this_thread::get_id() != caller && first >= 300) throw std::bad_alloc();
    FORMAT_ITEMS(first, last, text);
  };
  TempDir dir;
  StringConsole sc("");
  int unit = open_unit(sc.con, dir.path("out.txt").string(), OpenMode::write_text);
  OutputText out{sc.con, unit, "out.txt"};
  write_in_order(out, 5000, 4, failing_off_the_caller, 10);
  out.close();
  EXPECT_EQ(dir.read("out.txt"), all_items(5000));
}

// Memory that runs out on the caller's thread too reaches the caller, whose
// frame reports it; no thread is left behind.
TEST(WriteInOrder, FailureWhileFormattingReachesTheCaller) {
  for (int threads : {1, 4}) {
    TempDir dir;
    StringConsole sc("");
    int unit = open_unit(sc.con, dir.path("out.txt").string(), OpenMode::write_text);
    OutputText out{sc.con, unit, "out.txt"};
    const FormatRange failing = [](std::size_t first, std::size_t last, std::string& text) {
      if (first >= 300) throw std::bad_alloc();
      FORMAT_ITEMS(first, last, text);
    };
    EXPECT_THROW(write_in_order(out, 1000, threads, failing, 10), std::bad_alloc) << threads;
  }
}

TEST(WriteInOrder, FailedWriteStopsWithTheMessage) {
  StringConsole sc("");
  int unit = open_unit(sc.con, "/dev/full", OpenMode::write_text);
  ASSERT_NE(unit, 0);
  OutputText out{sc.con, unit, "/dev/full"};
  try {
    write_in_order(out, 200000, 4, FORMAT_ITEMS, 1000);
    FAIL() << "no stop";
  } catch (const Stop& stop) {
    EXPECT_EQ(stop.status, EXIT_FATAL);
  }
  EXPECT_EQ(sc.output(), "\n Cannot write to file /dev/full.\n\n");
}

TEST(RealizationNames, OneLineWrittenInPieces) {
  std::string many;
  for (int k = 1; k <= 300000; ++k) many += (k > 1 ? ",sim" : "sim") + std::to_string(k);
  const std::pair<int64_t, std::string> cases[] = {{1, "sim1"}, {3, "sim1,sim2,sim3"}, {300000, many}};
  for (const auto& [n, names] : cases) {
    TempDir dir;
    StringConsole sc("");
    int unit = open_unit(sc.con, dir.path("h.csv").string(), OpenMode::write_text);
    OutputText out{sc.con, unit, "h.csv"};
    put_realization_names(out, n);
    // Never more than a piece and one name held.
    EXPECT_LT(out.text.size(), std::size_t{70000}) << n;
    out.end_line();
    out.close();
    EXPECT_EQ(dir.read("h.csv"), names + "\n") << n;
  }
}

}  // namespace
}  // namespace tools
