// The real tarnwick program: without a display, and its window under Xvfb.

#ifdef _WIN32
#include <gtest/gtest.h>

TEST(ProgramTest, RunsOnPosixOnly) {
  GTEST_SKIP() << "not on Windows: it starts the program through a POSIX shell and judges its "
                  "X windows; scripts/test-windows runs the unpacked program under Wine instead";
}
#else
#include <sys/wait.h>

#include <sys/stat.h>
#include <QDataStream>
#include <QFile>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "WindowTest.h"

namespace {

// Runs command through the shell; the exit code, or -1 when it did not exit normally.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first two arguments of both window scripts: the program, and the caption by which they
// find its window.
const std::string kProgramAndCaption = "'" TARNWICK_EXE "' 'Tarnwick V" TARNWICK_VERSION "'";

bool HaveCommand(const char* name) {
  return Shell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

TEST(ProgramTest, WithoutADisplayItSaysSoPlainlyAndEndsWithZero) {
  const char* kDisplays[] = {"", ":64999"};  // none set; one that nobody serves
  for (const char* display : kDisplays) {
    SCOPED_TRACE(display);
    TempDir dir;
    const std::string env = *display ? std::string("DISPLAY=") + display : "-u DISPLAY";
    const std::string err = dir.File("stderr");
    EXPECT_EQ(Shell("cd '" + dir.Path() + "' && env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY " + env +
                    " '" TARNWICK_EXE "' 2>'" + err + "'"),
              0);
    const std::string text = ReadBytes(err);
    EXPECT_NE(text.find("no display"), std::string::npos) << text;
    EXPECT_NE(text.find("tarnwick-cli"), std::string::npos) << text;
    EXPECT_EQ(text.find("plugin"), std::string::npos) << text;
    EXPECT_FALSE(PathExists(dir.File("tarnwick.ini")));
  }
}

// --help and --version answer without a window, so without a display too.
TEST(ProgramTest, HelpAndVersionPrintWithoutADisplayAndEndWithZero) {
  struct Case {
    const char* Option;
    const char* OutStart;
  };
  for (const Case c :
       {Case{"--help", "Usage: tarnwick\n"}, Case{"-h", "Usage: tarnwick\n"},
        Case{"'/?'", "Usage: tarnwick\n"}, Case{"--version", "tarnwick " TARNWICK_VERSION "\n"}}) {
    SCOPED_TRACE(c.Option);
    TempDir dir;
    const std::string out = dir.File("stdout"), err = dir.File("stderr");
    EXPECT_EQ(
        Shell("cd '" + dir.Path() +
              "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" TARNWICK_EXE "' " +
              c.Option + " >'" + out + "' 2>'" + err + "'"),
        0);
    EXPECT_TRUE(ReadBytes(out).starts_with(c.OutStart)) << ReadBytes(out);
    EXPECT_EQ(ReadBytes(err), "");
  }
}

// A platform plugin that is not installed: the program names it, says nothing of a display, and
// ends with 1, since only installing it again helps.
TEST(ProgramTest, AMissingPlatformPluginIsNamedAndEndsWithOne) {
  TempDir dir;
  const std::string err = dir.File("stderr");
  EXPECT_EQ(Shell("cd '" + dir.Path() +
                  "' && env QT_QPA_PLATFORM=nosuchplugin DISPLAY=:64999 '" TARNWICK_EXE "' 2>'" +
                  err + "'"),
            1);
  const std::string text = ReadBytes(err);
  EXPECT_NE(text.find("platform plugin \"nosuchplugin\" is missing"), std::string::npos) << text;
  EXPECT_EQ(text.find("DISPLAY"), std::string::npos) << text;
  EXPECT_EQ(text.find("display"), std::string::npos) << text;
  EXPECT_FALSE(PathExists(dir.File("tarnwick.ini")));
}

// An X window dump (XWD, version 7, TrueColor): the image and where the window sat.
struct WindowDump {
  QImage Image;
  QPoint Position;
};

WindowDump ReadXwd(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QDataStream in(&file);  // the header is big-endian
  quint32 header[25];
  for (quint32& field : header) in >> field;
  const quint32 headerSize = header[0], width = header[4], height = header[5],
                byteOrder = header[7], bitsPerPixel = header[11], bytesPerLine = header[12],
                colourCount = header[19];
  const auto x = static_cast<qint32>(header[22]), y = static_cast<qint32>(header[23]);
  // Four bytes a pixel, or three packed (a dump of the root window).
  const quint32 bytesPerPixel = bitsPerPixel / 8;
  if (header[1] != 7 || (bitsPerPixel != 32 && bitsPerPixel != 24) ||
      bytesPerLine < width * bytesPerPixel) {
    return {};
  }
  file.seek(headerSize + colourCount * 12);
  const QByteArray pixels = file.readAll();
  if (pixels.size() < static_cast<qsizetype>(bytesPerLine * height)) return {};

  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
  for (quint32 row = 0; row < height; ++row) {
    const auto* line = reinterpret_cast<const uchar*>(pixels.constData()) + row * bytesPerLine;
    for (quint32 col = 0; col < width; ++col) {
      const uchar* p = line + col * bytesPerPixel;
      quint32 value = 0;
      for (quint32 i = 0; i < bytesPerPixel; ++i) {
        const quint32 byte = p[byteOrder == 0 ? i : bytesPerPixel - 1 - i];
        value |= byte << (8 * i);
      }
      image.setPixel(static_cast<int>(col), static_cast<int>(row), value & 0xFFFFFF);
    }
  }
  return {image, QPoint(x, y)};
}

// Saved as ARTIFACTS_DIR/window.png for a person to look at.
TEST(ProgramTest, ShowsItsWindowUnderXvfb) {
  if (!HaveCommand("Xvfb") || !HaveCommand("xwd")) GTEST_SKIP() << "Xvfb or xwd missing";
  TempDir dir;
  WriteBytes(dir.File("tarnwick.ini"),
             "[Custom]\nStatics0=/srv/game/Statics0.mul\nStaidx0=/srv/game/Staidx0.mul\n");
  const std::string dump = dir.File("window.xwd");
  // The script finds the window by its exact caption.
  ASSERT_EQ(Shell("'" SCREENSHOT_SCRIPT "' " + kProgramAndCaption + " '" + dir.Path() + "' '" +
                  dump + "'"),
            0);

  const WindowDump window = ReadXwd(dump);
  ASSERT_FALSE(window.Image.isNull());
  std::filesystem::create_directories(ARTIFACTS_DIR);
  EXPECT_TRUE(window.Image.save(ARTIFACTS_DIR "/window.png"));

  EXPECT_EQ(window.Image.size(), QSize(602, 118));
  // Centred on the 1024 x 768 screen, with no window manager to move it.
  EXPECT_EQ(window.Position, QPoint((1024 - 602) / 2, (768 - 118) / 2));
  // The gauge's frame and its empty white inside, at 0%.
  EXPECT_EQ(window.Image.pixelColor(8, 72), Qt::black);
  EXPECT_EQ(window.Image.pixelColor(10, 74), Qt::white);
  // The window opened active and its first activation loaded the paths: text in both fields,
  // and the values written back unchanged.
  for (const int top : {17, 45}) {
    int dark = 0;
    for (int y = top + 3; y < top + 18; ++y) {
      for (int x = 80; x < 300; ++x) dark += qGray(window.Image.pixel(x, y)) < 96 ? 1 : 0;
    }
    EXPECT_GT(dark, 50) << "field at " << top;
  }
  EXPECT_EQ(ReadBytes(dir.File("tarnwick.ini")),
            "[Custom]\nStatics0=/srv/game/Statics0.mul\nStaidx0=/srv/game/Staidx0.mul\n");
}

// The key=value lines of a facts file.
std::map<std::string, std::string> ReadFacts(const std::string& path) {
  std::map<std::string, std::string> facts;
  std::istringstream in(ReadBytes(path));
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return facts;
}

// "x=1 y=2 width=3 height=4" as a rectangle.
QRect ParseGeometry(const std::string& text) {
  int x = 0, y = 0, width = 0, height = 0;
  std::sscanf(text.c_str(), "x=%d y=%d width=%d height=%d", &x, &y, &width, &height);
  return {x, y, width, height};
}

bool HaveDesktopTools() {
  return HaveCommand("Xvfb") && HaveCommand("openbox") && HaveCommand("xprop") &&
         HaveCommand("xwininfo") && HaveCommand("xdotool");
}

// With a window manager (openbox), as a user sees the program: the frame centred on the
// screen, the project's icon on the window, and an error box that belongs to the window
// rather than to a task bar button of its own. Saved as ARTIFACTS_DIR/desktop.png.
TEST(ProgramTest, UnderAWindowManagerTheFrameIsCentredAndTheBoxBelongsToTheWindow) {
  if (!HaveDesktopTools()) GTEST_SKIP() << "Xvfb, openbox, x11-utils or xdotool missing";
  TempDir dir;
  // A settings file larger than the memory the program may have: the load's read fails, and
  // the error box opens over the window.
  WriteBytes(dir.File("tarnwick.ini"), "");
  std::filesystem::resize_file(dir.File("tarnwick.ini"), uint64_t{2} << 30);
  const std::string out = dir.File("desktop");
  ASSERT_EQ(Shell("'" DESKTOP_SCRIPT "' " + kProgramAndCaption + " '" + dir.Path() + "' '" + out +
                  "' 700000"),
            0);

  std::map<std::string, std::string> facts = ReadFacts(out + ".facts");
  const WindowDump screen = ReadXwd(out + ".xwd");
  ASSERT_FALSE(screen.Image.isNull());
  std::filesystem::create_directories(ARTIFACTS_DIR);
  EXPECT_TRUE(screen.Image.save(ARTIFACTS_DIR "/desktop.png"));

  // The frame: left, right, top, bottom around the client area.
  int left = 0, right = 0, top = 0, bottom = 0;
  ASSERT_EQ(
      std::sscanf(facts["form_frame"].c_str(), "%d, %d, %d, %d", &left, &right, &top, &bottom), 4)
      << facts["form_frame"];
  EXPECT_GT(top, 0);
  const QRect client = ParseGeometry(facts["form_geometry"]);
  EXPECT_EQ(client.size(), QSize(602, 118));
  const QRect frame = client.adjusted(-left, -top, right, bottom);
  EXPECT_LE(std::abs(frame.center().x() - QRect(0, 0, 1024, 768).center().x()), 1) << frame.x();
  EXPECT_LE(std::abs(frame.center().y() - QRect(0, 0, 1024, 768).center().y()), 1) << frame.y();

  EXPECT_EQ(facts["box_transient_for"], facts["form"]);
  EXPECT_GE(std::stoi(facts["form_icon_values"]), 4);
  EXPECT_GE(std::stoi(facts["box_icon_values"]), 4);
  EXPECT_NE(facts["box_state"].find("_NET_WM_STATE_MODAL"), std::string::npos);
  // Minimising the box minimises the window with it, and restoring the window brings both
  // back, the box active: the window is never left disabled behind a hidden box.
  EXPECT_EQ(facts["minimised_box_state"], "Iconic");
  EXPECT_EQ(facts["minimised_form_state"], "Iconic");
  EXPECT_EQ(facts["restored_box_state"], "Normal");
  EXPECT_EQ(facts["restored_form_state"], "Normal");
  EXPECT_EQ(facts["restored_active"], facts["box"]);
  // The box's icon on the screen: the stop icon's red, inside the box.
  const QRect box = ParseGeometry(facts["box_geometry"]);
  int red = 0;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      const QColor pixel = screen.Image.pixelColor(x, y);
      red += pixel.red() > 160 && pixel.green() < 90 && pixel.blue() < 90 ? 1 : 0;
    }
  }
  EXPECT_GT(red, 20);
  EXPECT_EQ(facts["running"], "yes");
  // Out of memory is shown as any other failure, and the program carries on rather than end.
  // The read itself failed, which ends the load there: one box, and the window still there
  // after it.
  EXPECT_EQ(facts["boxes_closed"], "1");
  EXPECT_EQ(facts["running_after_boxes"], "yes");
  EXPECT_EQ(facts["window_after_boxes"], "yes");
}

// A settings file that cannot be written: the box of the failed save opens beside the window,
// its own, and leaves the window active, so that the keys typed on reach the field.
TEST(ProgramTest, UnderAWindowManagerAFailedSaveLeavesTheWindowTheKeyboard) {
  if (!HaveDesktopTools()) GTEST_SKIP() << "Xvfb, openbox, x11-utils or xdotool missing";
  TempDir dir;
  // A saved value longer than a read returns: the load writes the cut value back, which the
  // read-only file refuses.
  WriteBytes(dir.File("tarnwick.ini"), "[Custom]\nStatics0=/srv/" + std::string(3000, 'x') + "\n");
  ASSERT_EQ(::chmod(dir.File("tarnwick.ini").c_str(), 0444), 0);
  const std::string out = dir.File("desktop");
  ASSERT_EQ(Shell("'" DESKTOP_SCRIPT "' " + kProgramAndCaption + " '" + dir.Path() + "' '" + out +
                  "' unlimited form"),
            0);
  std::map<std::string, std::string> facts = ReadFacts(out + ".facts");
  EXPECT_EQ(facts["box_transient_for"], facts["form"]);
  EXPECT_EQ(facts["box_state"].find("_NET_WM_STATE_MODAL"), std::string::npos);
  EXPECT_EQ(facts["active_at_box"], facts["form"]);
  EXPECT_EQ(facts["restored_active"], facts["form"]);
  EXPECT_EQ(facts["running"], "yes");
  EXPECT_EQ(facts["boxes_closed"], "1");
  EXPECT_EQ(facts["running_after_boxes"], "yes");
  EXPECT_EQ(facts["window_after_boxes"], "yes");
}

}  // namespace
#endif
