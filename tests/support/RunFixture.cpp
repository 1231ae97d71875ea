#include "support/RunFixture.h"

#include "platform/Exception.h"
#include "statics/Restructure.h"
#include "support/TestPlatform.h"

std::string RunForMessage(const StaticsPaths& paths, RecordingObserver& observer) {
  try {
    Restructure(paths, observer);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

PairFixture SmallPair() {
  PairFixture pair;
  pair.AddData("unreferenced");
  const uint32_t a = pair.AddBlock(21);
  const uint32_t b = pair.AddBlock(700);
  pair.SetEntry(0, b, 700);
  pair.SetEntry(1, a, 21);
  pair.SetEntry(2, a, 0);
  pair.SetEntry(5, a, 21);
  pair.SetEntry(kEntryCount - 1, a + 7, 14);
  return pair;
}

CliPairTest::CliResult CliPairTest::Cli(const std::string& args) {
  const std::string out = dir_.File("stdout"), err = dir_.File("stderr");
  const int status = RunProgram(TARNWICK_CLI, ShellWords(args), dir_.Path(), out, err);
  return {status, ReadBytes(out), ReadBytes(err)};
}
