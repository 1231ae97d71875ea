#include "support/RunFixture.h"

#include <sys/wait.h>

#include <cstdlib>

#include "platform/Exception.h"
#include "statics/Restructure.h"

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
  const std::string command = "cd '" + dir_.Path() + "' && '" TARNWICK_CLI "' " + args + " >'" +
                              out + "' 2>'" + err + "' </dev/null";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadBytes(out), ReadBytes(err)};
}
