// The real tarnwick program: without a display, and its window under Xvfb.

#include <sys/wait.h>

#include <QDataStream>
#include <QFile>
#include <QImage>
#include <cstdlib>
#include <filesystem>

#include "WindowTest.h"

namespace {

// Runs command through the shell; the exit code, or -1 when it did not exit normally.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

// An X window dump (XWD, version 7, TrueColor): the image and where the window sat.
struct WindowDump {
  QImage image;
  QPoint position;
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
  if (header[1] != 7 || bitsPerPixel != 32) return {};
  file.seek(headerSize + colourCount * 12);
  const QByteArray pixels = file.readAll();
  if (pixels.size() < static_cast<qsizetype>(bytesPerLine * height)) return {};

  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
  for (quint32 row = 0; row < height; ++row) {
    const auto* line = reinterpret_cast<const uchar*>(pixels.constData()) + row * bytesPerLine;
    for (quint32 col = 0; col < width; ++col) {
      const uchar* p = line + col * 4;
      const quint32 value = byteOrder == 0 ? p[0] | p[1] << 8 | p[2] << 16 | quint32{p[3]} << 24
                                           : quint32{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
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
  ASSERT_EQ(Shell("'" SCREENSHOT_SCRIPT "' '" TARNWICK_EXE "' '" + dir.Path() + "' '" + dump + "'"),
            0);

  const WindowDump window = ReadXwd(dump);
  ASSERT_FALSE(window.image.isNull());
  std::filesystem::create_directories(ARTIFACTS_DIR);
  EXPECT_TRUE(window.image.save(ARTIFACTS_DIR "/window.png"));

  EXPECT_EQ(window.image.size(), QSize(602, 118));
  // Centred on the 1024 x 768 screen, with no window manager to move it.
  EXPECT_EQ(window.position, QPoint((1024 - 602) / 2, (768 - 118) / 2));
  // The gauge's frame and its empty white inside, at 0%.
  EXPECT_EQ(window.image.pixelColor(8, 72), Qt::black);
  EXPECT_EQ(window.image.pixelColor(10, 74), Qt::white);
  // The window opened active and its first activation loaded the paths: text in both fields,
  // and the values written back unchanged.
  for (const int top : {17, 45}) {
    int dark = 0;
    for (int y = top + 3; y < top + 18; ++y) {
      for (int x = 80; x < 300; ++x) dark += qGray(window.image.pixel(x, y)) < 96 ? 1 : 0;
    }
    EXPECT_GT(dark, 50) << "field at " << top;
  }
  EXPECT_EQ(ReadBytes(dir.File("tarnwick.ini")),
            "[Custom]\nStatics0=/srv/game/Statics0.mul\nStaidx0=/srv/game/Staidx0.mul\n");
}

}  // namespace
