// The gauge on its own: the percentage, clamping, when it repaints and what it draws.

#include <QFont>
#include <QImage>
#include <QTest>
#include <algorithm>

#include "ProgressGauge.h"
#include "StaticsIndexEntry.h"
#include "WindowTest.h"

namespace {

constexpr int kTotal = static_cast<int>(kEntryCount);

struct PositionCase {
  int Set;
  int Progress;  // after clamping
  int Percent;
};

TEST(GaugeTest, PercentIsTheWholePartAndPositionsAreClamped) {
  const PositionCase cases[] = {
      {0, 0, 0},
      {3932, 3932, 0},
      {3933, 3933, 1},
      {196608, 196608, 50},
      {393215, 393215, 99},
      {kTotal, kTotal, 100},
      {-1, 0, 0},
      {kTotal + 1, kTotal, 100},
  };
  ProgressGauge gauge;
  gauge.SetMaxValue(kTotal);
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(c.Set);
    gauge.SetProgress(c.Set);
    EXPECT_EQ(gauge.Progress(), c.Progress);
    EXPECT_EQ(gauge.PercentDone(), c.Percent);
  }
  // A range that shrinks below the position takes the position along.
  gauge.SetMaxValue(10);
  EXPECT_EQ(gauge.Progress(), 10);
  gauge.SetMinValue(10);
  EXPECT_EQ(gauge.PercentDone(), 0);
}

TEST(GaugeTest, RepaintsAtOnceOnlyWhenThePercentChanges) {
  ProgressGauge gauge;
  gauge.resize(505, 20);
  gauge.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&gauge));
  QCoreApplication::processEvents();
  int paints = 0;
  EventHook hook(&gauge, QEvent::Paint, [&] { ++paints; });

  gauge.SetMaxValue(kTotal);  // still 0%
  gauge.SetProgress(0);
  EXPECT_EQ(paints, 0);
  // No event is processed in between: every paint happens inside the call.
  for (int step = 1; step <= 3932; ++step) gauge.SetProgress(step);
  EXPECT_EQ(paints, 0);
  gauge.SetProgress(3933);
  EXPECT_EQ(paints, 1);
  for (int step = 3934; step <= kTotal + 5; ++step) gauge.SetProgress(step);
  EXPECT_EQ(paints, 100);
  gauge.SetProgress(0);
  EXPECT_EQ(paints, 101);
}

// What a pixel of the gauge's image is.
bool IsBlack(const QImage& image, int x, int y) { return image.pixelColor(x, y) == Qt::black; }
bool IsWhite(const QImage& image, int x, int y) { return image.pixelColor(x, y) == Qt::white; }

// Pixels in the middle of the gauge, where the text is, that differ from the background
// (black bar left of barEnd, white right of it).
struct TextPixels {
  int OnBar = 0;   // light pixels over the bar
  int OnRest = 0;  // dark pixels over the white part
};
TextPixels CountText(const QImage& image, int barEnd) {
  TextPixels count;
  for (int y = 2; y < image.height() - 2; ++y) {
    for (int x = image.width() / 2 - 30; x < image.width() / 2 + 30; ++x) {
      const int gray = qGray(image.pixel(x, y));
      if (x < barEnd && gray > 160) ++count.OnBar;
      if (x >= barEnd && gray < 96) ++count.OnRest;
    }
  }
  return count;
}

TEST(GaugeTest, DrawsFrameBarInWholePercentsAndInvertedText) {
  const int kPercents[] = {0, 1, 50, 100};
  ProgressGauge gauge;
  gauge.resize(505, 20);
  gauge.SetMaxValue(100);
  // The window's sans-serif at its size, rather than whatever font the platform defaults to
  // (under Wine a thin serif whose few dark pixels the counts below would miss).
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(11);
  gauge.setFont(font);
  for (int percent : kPercents) {
    SCOPED_TRACE(percent);
    gauge.SetProgress(percent);
    const QImage image = gauge.grab().toImage();
    ASSERT_EQ(image.size(), QSize(505, 20));
    for (const QPoint corner : {QPoint(0, 0), QPoint(504, 0), QPoint(0, 19), QPoint(504, 19)}) {
      EXPECT_TRUE(IsBlack(image, corner.x(), corner.y()));
    }
    // The inner area is 503 pixels wide, from x = 1; the bar ends before barEnd.
    const int barEnd = 1 + 503 * percent / 100;
    EXPECT_EQ(IsBlack(image, 1, 2), percent > 0);
    EXPECT_EQ(IsBlack(image, std::max(barEnd - 1, 1), 2), percent > 0);
    EXPECT_EQ(IsWhite(image, barEnd, 2), percent < 100);
    EXPECT_EQ(IsWhite(image, 502, 17), percent < 100);

    const TextPixels text = CountText(image, barEnd);
    // "50%" straddles the bar's edge: white on the bar, black beyond it.
    EXPECT_EQ(text.OnBar > 5, percent >= 50);
    EXPECT_EQ(text.OnRest > 5, percent <= 50);
  }
}

}  // namespace
